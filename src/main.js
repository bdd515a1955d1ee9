// Greeting sample: the form "greet-form" asks the native side for a greeting.
window.addEventListener("DOMContentLoaded", () => {
  const form = document.querySelector("#greet-form");
  const input = document.querySelector("#greet-input");
  const message = document.querySelector("#greet-msg");
  if (!form || !input || !message) {
    return;
  }
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    if (!window.appBridge) {
      return;
    }
    message.textContent = await window.appBridge.invoke("greet", { name: input.value });
  });
});
