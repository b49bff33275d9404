// Tells the window the page has loaded; the window prints "loaded" for the benchmark.
window.addEventListener("load", () => {
  window.webkit.messageHandlers.pluvara.postMessage({ op: "Loaded", args: [] });
});
