#!/bin/sh
# Builds the callback fuzz target with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs it for a bounded time.
#
#   tests/fuzz/run.sh [seconds]      (default 30)
#
# Exits non-zero on a crash, a broken invariant, a hang or a sanitizer report;
# the reproducer is left in the work folder ($VANTREL_FUZZ_DIR, default
# build/fuzz under the repository).
set -eu

seconds="${1:-30}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="${VANTREL_FUZZ_DIR:-$root/build/fuzz}"
corpus="$work/corpus"
mkdir -p "$corpus"

clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -I "$root/native" \
    "$root/tests/fuzz/callback_fuzz.cpp" \
    "$root/native/bridge/callback_request.cpp" \
    "$root/native/bridge/url_decode.cpp" \
    -o "$work/callback_fuzz"

seed() { printf '%b' "$2" > "$corpus/seed-$1"; }
seed auth 'GET /callback?jwt=abc&email=x%2By HTTP/1.1\r\nHost: 127.0.0.1:9876\r\n\r\n'
seed payment 'GET /callback?paymentUrl=https%3A%2F%2Fpay.test%2Fc&provider=google&paymentUrlUsd=u&idToken=t HTTP/1.1\r\n\r\n'
seed escapes 'POST\t /callback?jwt=%zz1%%41%+A%-A%4&email=%C3%A9\xc3\xa9%\r\n'
seed spaces 'GET\xc2\xa0/callback?&&jwt&jwt=a=b&JWT=x\xe3\x80\x80HTTP/1.1\n'
seed invalid 'GET /favicon.ico HTTP/1.1\r\n\r\n'

# -max_len covers a request as long as the server's single read.
"$work/callback_fuzz" \
    -max_total_time="$seconds" \
    -max_len=16384 \
    -timeout=10 \
    -artifact_prefix="$work/" \
    -print_final_stats=1 \
    "$corpus"
