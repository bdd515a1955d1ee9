// Sign-in and sign-up page: start-up checks, the sliding panels and the forms.
import {
  checkAutoLogin,
  loginWithEmail,
  signupWithEmail,
  triggerSocialSignIn,
  checkSocialAuthResult,
  completeGoogleAuth,
  showToast,
} from "./auth.js";

const byId = (id) => document.getElementById(id);

function errorText(error) {
  return error instanceof Error ? error.message : String(error);
}

// ------------------------------------------------------------- panels

function wirePanelSwitches() {
  const container = byId("container");
  const showSignUp = (event) => {
    event.preventDefault();
    container.classList.add("right-panel-active");
  };
  const showSignIn = (event) => {
    event.preventDefault();
    container.classList.remove("right-panel-active");
  };
  byId("signUp").addEventListener("click", showSignUp);
  byId("mobileGoSignUpBtn").addEventListener("click", showSignUp);
  byId("signIn").addEventListener("click", showSignIn);
  byId("mobileGoSignInBtn").addEventListener("click", showSignIn);
}

// ------------------------------------------------------- payment return

async function takePendingIdentityToken() {
  try {
    return await window.appBridge.invoke("get_pending_firebase_token", {});
  } catch {
    return null;
  }
}

async function signInAfterPayment(provider) {
  showToast("Logging you in...", "info");
  try {
    const idToken = await takePendingIdentityToken();
    if (idToken) {
      await completeGoogleAuth(idToken);
    } else {
      await triggerSocialSignIn(provider);
    }
  } catch (error) {
    console.warn("[Vantrel] Auto sign-in failed, falling back to browser:", error);
    try {
      await triggerSocialSignIn(provider);
    } catch {
      showToast("Sign-in failed. Please try manually.", "error", 5000);
    }
  }
}

async function runPostPaymentStep() {
  const provider = sessionStorage.getItem("authProvider") || localStorage.getItem("pendingAuthProvider");
  sessionStorage.removeItem("authProvider");
  localStorage.removeItem("pendingAuthProvider");
  if (provider === "google" || provider === "apple") {
    await signInAfterPayment(provider);
    return;
  }
  showToast("Account activated! Please sign in.", "success", 5000);
}

async function checkPaymentReturn() {
  if (!window.appBridge) {
    return;
  }
  let complete = false;
  try {
    complete = await window.appBridge.invoke("check_payment_complete", {});
  } catch {
    return;
  }
  if (complete === true) {
    await runPostPaymentStep();
  }
}

// The payment-success page leaves a message for this page to show once.
function showHandedOverToast() {
  const text = sessionStorage.getItem("loginToast");
  if (!text) {
    return;
  }
  sessionStorage.removeItem("loginToast");
  setTimeout(() => showToast(text, "success", 5000), 500);
}

// -------------------------------------------------------------- forms

function wireEyeButton(buttonId, fieldId) {
  const button = byId(buttonId);
  const field = byId(fieldId);
  button.addEventListener("click", () => {
    const reveal = field.type === "password";
    field.type = reveal ? "text" : "password";
    button.querySelector("i").className = reveal ? "fas fa-eye-slash" : "fas fa-eye";
  });
}

function makeSpinner() {
  const spinner = document.createElement("span");
  spinner.className = "spinner";
  return spinner;
}

// Disables the button and shows a spinner while the service call runs; a
// failure becomes an error toast.
async function runBusy(button, label, task) {
  button.disabled = true;
  button.replaceChildren(makeSpinner());
  try {
    await task();
  } catch (error) {
    showToast(errorText(error), "error", 5000);
  } finally {
    button.disabled = false;
    button.textContent = label;
  }
}

function onLoginClick() {
  const identifier = byId("signInEmail").value.trim();
  const password = byId("signInPassword").value;
  if (!identifier || !password) {
    showToast("Please fill in all fields.", "error");
    return;
  }
  runBusy(byId("loginBtn"), "Login", () => loginWithEmail(identifier, password));
}

function signUpProblem(username, email, password, confirmation) {
  if (!username || !email || !password || !confirmation) {
    return "Please fill in all fields.";
  }
  if (username.length < 5 || username.length > 8) {
    return "Username must be 5-8 characters.";
  }
  if (password.length < 6) {
    return "Password must be at least 6 characters.";
  }
  if (password !== confirmation) {
    return "Passwords do not match.";
  }
  return null;
}

function onSignUpClick() {
  const username = byId("signUpUsername").value.trim();
  const email = byId("signUpEmail").value.trim();
  const password = byId("signUpPassword").value;
  const confirmation = byId("signUpConfirmPw").value;
  const problem = signUpProblem(username, email, password, confirmation);
  if (problem) {
    showToast(problem, "error");
    return;
  }
  runBusy(byId("signupBtn"), "Create", () => signupWithEmail(username, email, password));
}

function wireSocialButton(buttonId, provider) {
  byId(buttonId).addEventListener("click", () => {
    triggerSocialSignIn(provider).catch((error) => showToast(errorText(error), "error", 5000));
  });
}

function wireForms() {
  for (const formId of ["loginForm", "registerForm"]) {
    byId(formId).addEventListener("submit", (event) => event.preventDefault());
  }
  wireEyeButton("toggleSignInPw", "signInPassword");
  wireEyeButton("toggleSignUpPw", "signUpPassword");
  wireEyeButton("toggleSignUpConfirmPw", "signUpConfirmPw");
  byId("loginBtn").addEventListener("click", onLoginClick);
  byId("signupBtn").addEventListener("click", onSignUpClick);
  wireSocialButton("googleBtnSignIn", "google");
  wireSocialButton("googleBtnSignUp", "google");
  wireSocialButton("appleBtnSignIn", "apple");
  wireSocialButton("appleBtnSignUp", "apple");
}

// ------------------------------------------------------------ start-up

checkSocialAuthResult();
checkAutoLogin();
wirePanelSwitches();
checkPaymentReturn();
showHandedOverToast();
wireForms();
