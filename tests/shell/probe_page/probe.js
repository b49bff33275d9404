// Records every event the shell delivers; says it is ready only when a test asks, so the test
// can watch events wait for it.
window.__events = [];
window.__pluvaraEmit = (name, args) => window.__events.push([name, args]);
window.__probeLoaded = true;
window.__call = (op, args) =>
  window.webkit.messageHandlers.pluvara.postMessage({ op, args }).then(
    (value) => ["ok", value],
    // WebKit rejects with an Error whose message is the core's text, which the page's bridge
    // passes on as the plain text.
    (error) => ["error", error instanceof Error ? error.message : `not an Error: ${error}`],
  );
