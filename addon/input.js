// The player's input script. One instance runs in every frame of the player's
// page, from document start, in the isolated input world: page scripts share
// the DOM with it but none of its variables, and cannot reach the message
// handler it posts to. The addon wraps this text in a block that first
// declares the constant `keys` (the keys record), each on lines of its own,
// so the text must stay a statement list that is valid inside a block: no
// module syntax, no top-level `return`.
(() => {
  // Looked up on every call, the way the handler is documented to be reached;
  // in the isolated world nothing but the host can replace it.
  const send = (message) => window.webkit.messageHandlers.presentation.postMessage(message);

  // Media started: reported once per document, and never for a "playing"
  // event that a page script made up.
  let played = false;
  window.addEventListener('playing', (event) => {
    if (played || !event.isTrusted) return;
    played = true;
    send({ event: 'playing' });
  }, true);

  // Only the top document reports its iframes: the player counts the page as
  // loaded once the video's frame has loaded and two animation frames have
  // passed, so that its first picture is on screen. Load events do not
  // bubble, hence the capture phase on the document.
  if (window === top) {
    document.addEventListener('load', (event) => {
      if (!(event.target instanceof HTMLIFrameElement)) return;
      send({ event: 'frame' });
      requestAnimationFrame(() => requestAnimationFrame(() => send({ event: 'drawn' })));
    }, true);
  }

  // A primary click on a secure link is the application's to follow, not the
  // page's; an image map's area is a link like any other. Any other click
  // goes on, and the navigation it starts meets the player's navigation
  // policy.
  window.addEventListener('click', (event) => {
    if (!event.isTrusted || event.button !== 0) return;
    const link = event.target instanceof Element ? event.target.closest('a[href],area[href]') : null;
    // An SVG link's `href` is not a string; like any link that is not
    // https, it is left to the page.
    if (link === null || typeof link.href !== 'string' || !link.href.startsWith('https://')) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    send({ event: 'link', url: link.href });
  }, true);

  // Keys the record maps become commands, except where the user is typing:
  // in a text field or text area, or in content the page made editable,
  // however it wrote the attribute (no value, "TRUE", inherited). The event's
  // target is the host of the shadow tree the key was pressed in, so every
  // element on the event's path is asked, those inside shadow trees the
  // page left open included. A record that lacks one side makes the lookup
  // throw for that side only, and the key goes on to the page.
  const textField = 'textarea,input:not([type=range])';
  const typingIn = (event) =>
    event.composedPath().some((node) => node instanceof Element && (node.isContentEditable || node.matches(textField)));
  window.addEventListener('keydown', (event) => {
    if (!event.isTrusted || event.ctrlKey || event.altKey || event.isComposing) return;
    if (typingIn(event)) return;
    const command = (event.metaKey ? keys.primary : keys.plain)[event.key];
    if (typeof command !== 'string') return;
    event.preventDefault();
    event.stopImmediatePropagation();
    send(command);
  }, true);
})();
