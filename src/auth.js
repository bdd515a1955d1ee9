// Shared page module: accounts, the browser sign-in hand-off, toasts and the
// star field. Importing it runs nothing.

// The build puts the service origin in here.
const SERVICE_ORIGIN = "@VANTREL_SERVICE_ORIGIN@";
const BASE_URL = `${SERVICE_ORIGIN}/api/auth`;
const CALLBACK_PORT = 9876;

export { SERVICE_ORIGIN, BASE_URL };

// ---------------------------------------------------------------- storage

function getOrCreateDeviceId() {
  let deviceId = localStorage.getItem("deviceId");
  if (!deviceId) {
    deviceId = `desktop-${randomDeviceSuffix()}`;
    localStorage.setItem("deviceId", deviceId);
  }
  return deviceId;
}

function randomDeviceSuffix() {
  if (globalThis.crypto && typeof crypto.randomUUID === "function") {
    return crypto.randomUUID();
  }
  return randomBase36() + randomBase36();
}

function randomBase36() {
  return Math.random().toString(36).substring(2, 15);
}

function getDeviceInfo() {
  return null;
}

export function getToken() {
  return localStorage.getItem("token");
}

export function getEmail() {
  return localStorage.getItem("email");
}

export function saveAuth(reply, email) {
  const user = { id: reply.id ?? null, username: reply.username ?? null, email: reply.email ?? null };
  localStorage.setItem("token", reply.token);
  localStorage.setItem("email", email);
  localStorage.setItem("user", JSON.stringify(user));
}

export function clearAuth() {
  localStorage.removeItem("token");
  localStorage.removeItem("email");
  localStorage.removeItem("user");
}

// A new account (or one not yet activated) must pay before it can sign in;
// the payment page picks these up.
function storePendingPayment(paymentUrl, paymentUrlUsd, provider) {
  sessionStorage.setItem("paymentUrl", paymentUrl);
  sessionStorage.setItem("paymentUrlUsd", paymentUrlUsd || "");
  sessionStorage.setItem("authProvider", provider);
}

function goTo(page) {
  window.location.href = page;
}

export function checkAutoLogin() {
  if (getToken()) {
    goTo("home.html");
    return true;
  }
  return false;
}

// ------------------------------------------------------- account service

function postJson(path, body) {
  return fetch(`${BASE_URL}${path}`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
}

// Reads the reply as JSON whatever its status; a body that is not JSON
// rejects with the web view's own parser error.
async function callService(path, body) {
  const response = await postJson(path, body);
  const reply = await response.json();
  return { ok: response.ok, reply: reply ?? {} };
}

function failureText(reply, fallback) {
  const message = reply.message;
  return typeof message === "string" && message !== "" ? message : fallback;
}

export async function loginWithEmail(identifier, password) {
  const { ok, reply } = await callService("/login", {
    email: identifier,
    password,
    deviceId: getOrCreateDeviceId(),
    deviceInfo: getDeviceInfo(),
  });
  if (!ok) {
    const code = reply.code ?? "";
    if (code === "ALREADY_LOGGED_IN") {
      throw new Error(reply.message ?? "");
    }
    if (code === "ACCOUNT_NOT_ACTIVATED") {
      storePendingPayment(reply.paymentUrl, reply.paymentUrlUsd, "email");
      goTo("payment.html");
      return;
    }
    throw new Error(failureText(reply, "Invalid credentials."));
  }
  saveAuth(reply, identifier);
  goTo("home.html");
}

export async function signupWithEmail(username, email, password) {
  const { ok, reply } = await callService("/register", {
    username,
    email,
    password,
    deviceId: getOrCreateDeviceId(),
    deviceInfo: getDeviceInfo(),
  });
  if (!ok) {
    throw new Error(failureText(reply, "Could not create account."));
  }
  storePendingPayment(reply.paymentUrl, reply.paymentUrlUsd, "email");
  goTo("payment.html");
}

export async function logout() {
  const email = getEmail();
  if (email) {
    try {
      await postJson("/logout", { email });
    } catch {
      // The local sign-in state goes regardless of whether the service heard us.
    }
  }
  clearAuth();
  goTo("index.html");
}

export async function completeGoogleAuth(idToken) {
  const { ok, reply } = await callService("/google", {
    idToken,
    deviceId: getOrCreateDeviceId(),
    deviceInfo: getDeviceInfo(),
  });
  if (!ok) {
    throw new Error(failureText(reply, "Auto sign-in failed."));
  }
  saveAuth(reply, reply.email);
  goTo("home.html");
}

// ------------------------------------------------------ browser sign-in

function browserSignInUrl(provider) {
  return (
    `${SERVICE_ORIGIN}/desktop-auth.html?provider=${encodeURIComponent(provider)}` +
    `&port=${CALLBACK_PORT}&v=${Date.now()}`
  );
}

function providerLabel(provider) {
  return provider.charAt(0).toUpperCase() + provider.slice(1);
}

function openInBrowser(url) {
  window.appBridge.invoke("open_in_browser", { url }).then(
    () => showToast("Browser launched.", "success"),
    () => showToast("Failed to launch browser.", "error"),
  );
}

async function copySignInLink(button, url) {
  try {
    await navigator.clipboard.writeText(url);
  } catch {
    showToast("Failed to copy link.", "error");
    return;
  }
  button.textContent = "Link Copied! ✓";
  button.style.borderColor = "var(--accent-green)";
  button.style.color = "var(--accent-green)";
  setTimeout(() => {
    button.textContent = "Copy Link Manually";
    button.style.borderColor = "";
    button.style.color = "";
  }, 2000);
}

function showSignInDialog(overlay, provider, url) {
  const openButton = document.getElementById("modalOpenBtn");
  const copyButton = document.getElementById("modalCopyBtn");
  const cancelButton = document.getElementById("modalCancelBtn");
  document.getElementById("authModalTitle").textContent = `Sign In with ${providerLabel(provider)}`;
  overlay.classList.add("show");
  // Assigned, not added: a later sign-in start replaces this one's address.
  openButton.onclick = () => openInBrowser(url);
  copyButton.onclick = () => copySignInLink(copyButton, url);
  cancelButton.onclick = () => overlay.classList.remove("show");
}

export async function triggerSocialSignIn(provider) {
  if (!window.appBridge) {
    showToast("Social login is only available in the desktop app.", "error");
    return;
  }
  // The navigation watcher brings the window back to this address after payment.
  await window.appBridge.invoke("store_app_url", { url: window.location.href });
  const url = browserSignInUrl(provider);
  const overlay = document.getElementById("authModalOverlay");
  if (!overlay) {
    return;
  }
  showSignInDialog(overlay, provider, url);
}

// A refused or failed command counts as "nothing pending".
async function invokeOrNull(command) {
  try {
    return await window.appBridge.invoke(command, {});
  } catch {
    return null;
  }
}

export async function checkSocialAuthResult() {
  if (!window.appBridge) {
    return;
  }
  const authResult = await invokeOrNull("check_auth_result");
  if (Array.isArray(authResult)) {
    const [token, email] = authResult;
    saveAuth({ token, id: null, username: null, email }, email);
    goTo("home.html");
    return;
  }
  const pendingPayment = await invokeOrNull("check_pending_payment");
  if (Array.isArray(pendingPayment)) {
    const [paymentUrl, provider, paymentUrlUsd] = pendingPayment;
    storePendingPayment(paymentUrl, paymentUrlUsd, provider);
    goTo("payment.html");
  }
}

// ------------------------------------------------------------------ toast

export function showToast(message, type = "info", duration = 3500) {
  let toast = document.getElementById("toast");
  if (!toast) {
    toast = document.createElement("div");
    toast.id = "toast";
    document.body.appendChild(toast);
  }
  toast.className = type;
  toast.textContent = message;
  requestAnimationFrame(() => toast.classList.add("show"));
  setTimeout(() => toast.classList.remove("show"), duration);
}

// ------------------------------------------------------------- star field

const STAR_COUNT = 120;

function makeStars(width, height) {
  return Array.from({ length: STAR_COUNT }, () => ({
    x: Math.random() * width,
    y: Math.random() * height,
    radius: 0.2 + 1.3 * Math.random(),
    phase: Math.random(),
    speed: 0.001 + 0.003 * Math.random(),
  }));
}

function drawStars(context, stars) {
  context.clearRect(0, 0, context.canvas.width, context.canvas.height);
  for (const star of stars) {
    star.phase += star.speed;
    const alpha = (Math.sin(star.phase) + 1) / 2;
    context.beginPath();
    context.arc(star.x, star.y, star.radius, 0, Math.PI * 2);
    context.fillStyle = `rgba(180, 200, 255, ${alpha * 0.7})`;
    context.fill();
  }
}

export function initStarfield() {
  const canvas = document.getElementById("starfield");
  if (!canvas) {
    return;
  }
  const context = canvas.getContext("2d");
  let stars = [];
  const layout = () => {
    canvas.width = window.innerWidth;
    canvas.height = window.innerHeight;
    stars = makeStars(canvas.width, canvas.height);
  };
  const frame = () => {
    drawStars(context, stars);
    requestAnimationFrame(frame);
  };
  layout();
  window.addEventListener("resize", layout);
  requestAnimationFrame(frame);
}
