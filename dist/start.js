// The main window's first page: waits until the service answers, then
// replaces itself with the start route; while the service is out of reach it
// says so and keeps trying. Loaded by Node, it only exports its route check.
(function () {
  'use strict';

  // The service this program is built for.
  var SERVICE_ORIGIN = 'https://velbora.com';
  var HOME = '/next/home';
  var PROBE_PATH = '/desktop/latest.json';
  var PROBE_LIMIT_MS = 8000;
  var RETRY_MS = 5000;
  var ROUTE_FORM = /^\/next(\/[A-Za-z0-9._~\-\/%]*)?(\?[A-Za-z0-9._~\-=&%:@+]*)?(#[A-Za-z0-9_\-]*)?$/;

  function startRoute(value) {
    var route = typeof value === 'string' ? value : HOME;
    if (route.indexOf('..') !== -1 || !ROUTE_FORM.test(route)) return HOME;
    return route;
  }

  if (typeof window === 'undefined') {
    if (typeof module === 'object' && module) module.exports = { startRoute: startRoute };
    return;
  }

  var route = startRoute(window.__VELBORA_START__);
  var probing = false;
  var retryTimer = null;

  function show(which) {
    document.getElementById('connecting').hidden = which !== 'connecting';
    document.getElementById('offline').hidden = which !== 'offline';
  }

  function offline() {
    show('offline');
    if (retryTimer === null) {
      retryTimer = setTimeout(function () {
        retryTimer = null;
        probe();
      }, RETRY_MS);
    }
  }

  function probe() {
    if (probing) return;
    probing = true;
    var abort = new AbortController();
    var limit = setTimeout(function () { abort.abort(); }, PROBE_LIMIT_MS);
    fetch(SERVICE_ORIGIN + PROBE_PATH, { mode: 'no-cors', cache: 'no-store', signal: abort.signal })
      .then(function () {
        // Any answer, whatever its status, means the service is reachable.
        clearTimeout(limit);
        location.replace(SERVICE_ORIGIN + route);
      }, function () {
        clearTimeout(limit);
        probing = false;
        offline();
      });
  }

  function retryNow() {
    if (retryTimer !== null) {
      clearTimeout(retryTimer);
      retryTimer = null;
    }
    show('connecting');
    probe();
  }

  document.getElementById('retry').addEventListener('click', retryNow);
  window.addEventListener('online', retryNow);
  show('connecting');
  probe();
})();
