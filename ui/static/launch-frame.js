// The main window's stored first frame: the native side puts it at the start of the body, hidden,
// when the folders it shows are unchanged since it was kept. Shown here, before the first paint, when
// this window still matches what the copy assumed; dropped otherwise. The interface removes it once
// its own rows are painted (app/window/launch-frame.ts); if the interface never gets that far, it
// goes after a while all the same.
(function () {
  var HEIGHT_SLACK = 32;
  var frame = document.getElementById('korvel-launch-frame');
  if (!frame) return;
  var check;
  try {
    check = JSON.parse(frame.getAttribute('data-check') || '');
  } catch (e) {
    check = null;
  }
  var now = new Date();
  var here = {
    width: window.innerWidth,
    height: window.innerHeight,
    ratio: window.devicePixelRatio,
    dark: window.matchMedia('(prefers-color-scheme: dark)').matches,
    day: now.getFullYear() + '-' + (now.getMonth() + 1) + '-' + now.getDate(),
    offset: now.getTimezoneOffset(),
    language: navigator.language,
  };
  var keys = Object.keys(here);
  var matches = !!check && typeof check === 'object';
  for (var i = 0; matches && i < keys.length; i++) if (keys[i] !== 'height' && check[keys[i]] !== here[keys[i]]) matches = false;
  // The window's height settles a little after the document starts (by 16 px here); a copy that far
  // off only shows a few more or fewer rows at the bottom until the interface replaces it.
  if (matches && !(Math.abs(check.height - here.height) <= HEIGHT_SLACK)) matches = false;
  if (!matches) {
    frame.remove();
    return;
  }
  var attributes = Array.isArray(check.root) ? check.root : [];
  for (var j = 0; j < attributes.length; j++) {
    var a = attributes[j];
    if (Array.isArray(a) && (a[0] === 'data-theme' || a[0] === 'data-window-transparency' || a[0] === 'style'))
      document.documentElement.setAttribute(a[0], String(a[1]));
  }
  // A copy kept by an earlier version may still say that the menu bar is in place; it is not yet.
  document.documentElement.style.removeProperty('--kor-window-menu-inset');
  var scrolled = (frame.shadowRoot || frame).querySelectorAll('[data-launch-frame-scroll]');
  frame.style.visibility = 'visible';
  // The working interface mounts underneath while the copy shows. The copy covers the whole window,
  // so painting the interface there is wasted work, and it left two more window-sized buffers in the
  // page's process for the rest of the session. So the interface is hidden (still laid out: it
  // measures and marks its rows as always) for as long as the copy is in the document.
  var cover = document.createElement('style');
  cover.id = 'korvel-launch-frame-cover';
  cover.textContent = 'body:has(> #korvel-launch-frame) > :not(#korvel-launch-frame) { visibility: hidden !important; }';
  document.head.appendChild(cover);
  for (var k = 0; k < scrolled.length; k++) {
    var at = String(scrolled[k].getAttribute('data-launch-frame-scroll')).split(',');
    scrolled[k].scrollTop = Number(at[0]) || 0;
    scrolled[k].scrollLeft = Number(at[1]) || 0;
  }
  try {
    performance.mark('korvel:launch-frame');
    if (check.rows)
      requestAnimationFrame(function () {
        setTimeout(function () {
          performance.mark('korvel:first-rows');
        }, 0);
      });
  } catch (e) {
    // the timeline is optional
  }
  // Looked up again when the time comes: a reference kept here would hold the copy (its tree and its
  // rules) in memory for those 10 s after the interface has removed it.
  setTimeout(function () {
    var left = document.getElementById('korvel-launch-frame');
    if (left) left.remove();
    var rule = document.getElementById('korvel-launch-frame-cover');
    if (rule) rule.remove();
  }, 10000);
})();
