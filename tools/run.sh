#!/usr/bin/env bash
# Builds the program and runs it against the local account service.
# Without a desktop (no DISPLAY) it starts a virtual one and says where.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash tools/install-deps.sh
cmake -S . -B build -G Ninja -DVANTREL_SERVICE_ORIGIN=http://127.0.0.1:8790 >/dev/null
cmake --build build -j2 --target vantrel

children=()
cleanup() { for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

if [[ -z "${DISPLAY:-}" ]]; then
  exec {display_fd}< <(Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp -noreset 2>/dev/null)
  read -r number <&"$display_fd"
  export DISPLAY=":$number"
  children+=("$!")
  openbox >/dev/null 2>&1 &
  children+=("$!")
  echo "No desktop found: the window is on the virtual display $DISPLAY (screenshot: import -display $DISPLAY -window root shot.png)"
fi

service_log="${XDG_STATE_HOME:-$HOME/.local/state}/vantrel-account-service.log"
mkdir -p "$(dirname "$service_log")"
coproc SERVICE { exec /usr/bin/python3 tools/account-service/account_service.py --port 8790 --dev-endpoints 2>>"$service_log"; }
children+=("$SERVICE_PID")
read -r ready <&"${SERVICE[0]}"
echo "$ready (log: $service_log)"

# A ready-made activated account to sign in with.
curl -s -o /dev/null -X POST http://127.0.0.1:8790/dev/accounts -H 'Content-Type: application/json' \
  -d '{"username":"demo1","email":"demo@vantrel.test","password":"demo-pass","activated":true}' || true
echo "Sign in with demo@vantrel.test / demo-pass, or create an account; reset codes appear in the service log."

./build/vantrel
