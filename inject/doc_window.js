// The document window's script, run in the top frame of every page a
// document view loads. It only wakes on the two document pages (the
// service's and the local document host's "/desktop/doc"); the wait page
// and anything else are left alone. The native side fills in the values
// below before the script is injected.
(function () {
  'use strict';
  var HANDLE = '__HANDLE__';
  var PLATFORM = '__PLATFORM__';
  var LOCAL_ORIGIN = '__LOCAL_ORIGIN__';
  var path = location.pathname;
  var onService = location.protocol === 'https:' && path === '/desktop/doc';
  var onLocalHost = location.origin === LOCAL_ORIGIN && path === '/desktop/doc';
  if (!onService && !onLocalHost) return;
  if (!/^[0-9a-f]{32}$/.test(HANDLE)) return;
  // The editor host (opening, saving, the native commands of __LUMODOC__)
  // is added here; until then the page stays as the service sent it and
  // native calls find no __LUMODOC__ and are ignored.
  void PLATFORM;
  /*__ASSISTANT__*/
})();
