// The self-test's measure of a page, run once in a tab after it has loaded.
// It reads the page and reports to the shields handler; without that handler
// it ends at once.
(function() {
var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vbshields;
if (!h) return;
var seen = false;
try {
  var v = document.querySelector('video');
  if (v && v.paused) {
    v.muted = true;
    var p = v.play();
    if (p && p.catch) p.catch(function() {});
  }
} catch (e) {
}
var timer = setInterval(function() {
  if (document.querySelector('.ad-showing,.ytp-ad-player-overlay,.ytp-ad-preview-container,.ytp-ad-text'))
    seen = true;
}, 250);
setTimeout(function() {
  clearInterval(timer);
  var res = performance.getEntriesByType('resource');
  var kb = 0, hosts = {};
  res.forEach(function(r) {
    kb += r.transferSize || 0;
    try {
      hosts[new URL(r.name).hostname] = 1;
    } catch (e) {
    }
  });
  var slots = document.querySelectorAll(
      'ins.adsbygoogle,[id^="div-gpt-ad"],[id*="google_ads"],[id^="ad-"],' +
      'iframe[src*="doubleclick"],iframe[src*="googlesyndication"],[class*="advertisement"],[class^="ad-"],' +
      '[class*=" ad-"],[class*="ads-"]');
  var visible = 0;
  Array.prototype.forEach.call(slots, function(el) {
    var r = el.getBoundingClientRect();
    if (r.height > 20 && r.width > 20) visible++;
  });
  var video = document.querySelector('video');
  var text = document.body ? document.body.innerText || '' : '';
  var fps = false;
  try {
    fps = !!(window.WebKitMediaKeys && WebKitMediaKeys.isTypeSupported('com.apple.fps.1_0', 'video/mp4'));
  } catch (e) {
  }
  h.postMessage(JSON.stringify({
    probe: {
      title: document.title,
      url: location.href,
      text: text.length,
      requests: res.length,
      kb: Math.round(kb / 1024),
      hosts: Object.keys(hosts).length,
      adSlotsVisible: visible,
      video: !!video,
      videoTime: video ? video.currentTime : null,
      videoPaused: video ? video.paused : null,
      ytAdSeen: seen,
      sharedCookie: document.cookie.indexOf('vb_selftest=shared') >= 0,
      signInShown: /(^|\s)Sign in(\s|$)/m.test(text),
      avatar: !!document.querySelector('[class*="avatar" i],img[alt*="avatar" i]'),
      mse: !!(window.ManagedMediaSource || window.MediaSource),
      eme: !!navigator.requestMediaKeySystemAccess,
      legacyFps: fps
    }
  }));
}, 14000);
})();
