'use strict';
// Shared by the browser's own pages: the interface strings in three
// languages and the small address helpers. It touches no page and sends no
// command, so the same file runs under Node for its tests.
(function (root) {
  var STRINGS = {
    en: {
      newTab: "New Tab",
      search: "Search Velbora or type a web address",
      searchWith: "Search with",
      back: "Back",
      forward: "Forward",
      reload: "Reload",
      stop: "Stop",
      bookmark: "Bookmark this page",
      bookmarked: "Remove bookmark",
      tabSearch: "Search tabs",
      closeOthers: "Close other tabs",
      pin: "Pin tab",
      unpin: "Unpin tab",
      closeTab: "Close tab",
      secure: "Connection is secure",
      insecure: "Connection is not secure",
      private: "Private",
      privateNote: "Private window: history, cookies and site data from this window are not kept.",
      openInDocs: "Open in Docs",
      shields: "Shields",
      shieldsUp: "Shields are up",
      shieldsDown: "Shields are down for this site",
      adsBlocked: "Ads blocked",
      trackersBlocked: "Trackers blocked",
      timeSaved: "Time saved",
      standard: "Standard",
      aggressive: "Aggressive",
      off: "Off",
      adsTrackers: "Ads and trackers",
      cookies: "Cookies",
      cookies3p: "Block third-party cookies",
      cookiesAll: "Block all cookies",
      fingerprinting: "Block fingerprinting",
      scripts: "Block scripts",
      report: "Report a broken site",
      reportNote: "What is broken? (optional, no page content is sent)",
      send: "Send",
      sent: "Thanks, reported.",
      statsLocal: "Counted on this device only.",
      menuNewWindow: "New window",
      menuPrivate: "New private window",
      menuHistory: "History",
      menuBookmarks: "Bookmarks",
      menuDownloads: "Downloads",
      menuFind: "Find in page",
      menuZoom: "Zoom",
      menuPrint: "Print",
      menuSource: "View source",
      menuSettings: "Settings",
      menuFullscreen: "Full screen",
      menuReopen: "Reopen closed tab",
      menuDevtools: "Developer tools",
      find: "Find in page",
      matches: "matches",
      noMatches: "No matches",
      close: "Close",
      allow: "Allow",
      block: "Block",
      wantsTo: "wants to use your",
      camera: "camera",
      microphone: "microphone",
      display: "screen",
      geolocation: "location",
      notifications: "notifications",
      drmText: "Protected video on this site may not play here.",
      openSafari: "Open in Safari",
      dismiss: "Dismiss",
      today: "Today",
      shortcuts: "Shortcuts",
      imageOfDay: "Image of the day",
      history: "History",
      bookmarks: "Bookmarks",
      downloads: "Downloads",
      settings: "Settings",
      clear: "Clear",
      clearHistory: "Clear history",
      searchHistory: "Search history",
      open: "Open",
      showInFinder: "Show in Folder",
      remove: "Remove",
      noDownloads: "No downloads yet",
      noHistory: "No history",
      bookmarksBar: "Bookmarks bar",
      otherBookmarks: "Other bookmarks",
      addFolder: "Add folder",
      addBookmark: "Add bookmark",
      name: "Name",
      address: "Address",
      language: "Language",
      searchEngine: "Search engine",
      suggestions: "Show search suggestions",
      showBar: "Show bookmarks bar",
      httpsUpgrade: "Upgrade connections to HTTPS",
      shieldsDefault: "Shields default",
      defaultBrowser: "Default browser",
      makeDefault: "Set as default browser",
      isDefault: "Velbora Browser is your default browser",
      importTitle: "Import from another browser",
      importDesc: "Bookmarks, history and open tabs",
      importNote: "Passwords are never read. Use the other browser’s export for those.",
      importHtml: "Bookmarks HTML file",
      importBtn: "Import",
      importing: "Importing…",
      imported: "From {s}: {b} bookmarks, {h} history entries, {t} tabs.",
      notFound: "Not found on this computer",
      retry: "Retry",
      privacyData: "Privacy and data",
      clearCookies: "Clear cookies and site data",
      clearAll: "Clear everything",
      sitePerms: "Site settings",
      lists: "Filter lists",
      licences: "Open-source licences",
      passwords: "Passwords",
      passwordsNote: "Passwords are not saved by Velbora Browser.",
      downloading: "Downloading",
      done: "Done",
      failed: "Failed",
      source: "Source",
      loading: "Loading…",
      reset: "Reset",
      sitesNone: "No site has custom settings."
    },
    ne: {
      newTab: "नयाँ ट्याब",
      search: "Velbora मा खोज्नुहोस् वा वेब ठेगाना लेख्नुहोस्",
      searchWith: "यसबाट खोज्नुहोस्",
      back: "पछाडि",
      forward: "अगाडि",
      reload: "पुनः लोड",
      stop: "रोक्नुहोस्",
      bookmark: "यो पृष्ठ बुकमार्क गर्नुहोस्",
      bookmarked: "बुकमार्क हटाउनुहोस्",
      tabSearch: "ट्याबहरू खोज्नुहोस्",
      closeOthers: "अन्य ट्याबहरू बन्द गर्नुहोस्",
      pin: "ट्याब पिन गर्नुहोस्",
      unpin: "ट्याब अनपिन गर्नुहोस्",
      closeTab: "ट्याब बन्द",
      secure: "जडान सुरक्षित छ",
      insecure: "जडान सुरक्षित छैन",
      private: "निजी",
      privateNote: "निजी विन्डो: यस विन्डोको इतिहास, कुकी र साइट डेटा राखिँदैन।",
      openInDocs: "Docs मा खोल्नुहोस्",
      shields: "शिल्ड",
      shieldsUp: "शिल्ड सक्रिय छ",
      shieldsDown: "यस साइटका लागि शिल्ड बन्द छ",
      adsBlocked: "रोकिएका विज्ञापन",
      trackersBlocked: "रोकिएका ट्र्याकर",
      timeSaved: "बचेको समय",
      standard: "सामान्य",
      aggressive: "कडा",
      off: "बन्द",
      adsTrackers: "विज्ञापन र ट्र्याकर",
      cookies: "कुकी",
      cookies3p: "तेस्रो पक्षका कुकी रोक्नुहोस्",
      cookiesAll: "सबै कुकी रोक्नुहोस्",
      fingerprinting: "फिंगरप्रिन्टिङ रोक्नुहोस्",
      scripts: "स्क्रिप्ट रोक्नुहोस्",
      report: "बिग्रिएको साइट रिपोर्ट गर्नुहोस्",
      reportNote: "के बिग्रियो? (वैकल्पिक, पृष्ठको सामग्री पठाइँदैन)",
      send: "पठाउनुहोस्",
      sent: "धन्यवाद, रिपोर्ट गरियो।",
      statsLocal: "यो उपकरणमा मात्र गनिएको।",
      menuNewWindow: "नयाँ विन्डो",
      menuPrivate: "नयाँ निजी विन्डो",
      menuHistory: "इतिहास",
      menuBookmarks: "बुकमार्कहरू",
      menuDownloads: "डाउनलोडहरू",
      menuFind: "पृष्ठमा खोज्नुहोस्",
      menuZoom: "जुम",
      menuPrint: "प्रिन्ट",
      menuSource: "स्रोत हेर्नुहोस्",
      menuSettings: "सेटिङहरू",
      menuFullscreen: "पूरा स्क्रिन",
      menuReopen: "बन्द ट्याब फेरि खोल्नुहोस्",
      menuDevtools: "विकासकर्ता उपकरण",
      find: "पृष्ठमा खोज्नुहोस्",
      matches: "मेल",
      noMatches: "केही मिलेन",
      close: "बन्द गर्नुहोस्",
      allow: "अनुमति",
      block: "रोक्नुहोस्",
      wantsTo: "तपाईंको प्रयोग गर्न चाहन्छ:",
      camera: "क्यामेरा",
      microphone: "माइक्रोफोन",
      display: "स्क्रिन",
      geolocation: "स्थान",
      notifications: "सूचनाहरू",
      drmText: "यस साइटको सुरक्षित भिडियो यहाँ नचल्न सक्छ।",
      openSafari: "Safari मा खोल्नुहोस्",
      dismiss: "हटाउनुहोस्",
      today: "आज",
      shortcuts: "सर्टकटहरू",
      imageOfDay: "आजको तस्बिर",
      history: "इतिहास",
      bookmarks: "बुकमार्कहरू",
      downloads: "डाउनलोडहरू",
      settings: "सेटिङहरू",
      clear: "खाली गर्नुहोस्",
      clearHistory: "इतिहास मेटाउनुहोस्",
      searchHistory: "इतिहास खोज्नुहोस्",
      open: "खोल्नुहोस्",
      showInFinder: "फोल्डरमा देखाउनुहोस्",
      remove: "हटाउनुहोस्",
      noDownloads: "अहिलेसम्म कुनै डाउनलोड छैन",
      noHistory: "इतिहास छैन",
      bookmarksBar: "बुकमार्क पट्टी",
      otherBookmarks: "अन्य बुकमार्कहरू",
      addFolder: "फोल्डर थप्नुहोस्",
      addBookmark: "बुकमार्क थप्नुहोस्",
      name: "नाम",
      address: "ठेगाना",
      language: "भाषा",
      searchEngine: "खोज इन्जिन",
      suggestions: "खोज सुझावहरू देखाउनुहोस्",
      showBar: "बुकमार्क पट्टी देखाउनुहोस्",
      httpsUpgrade: "जडानलाई HTTPS मा बदल्नुहोस्",
      shieldsDefault: "पूर्वनिर्धारित शिल्ड",
      defaultBrowser: "पूर्वनिर्धारित ब्राउजर",
      makeDefault: "पूर्वनिर्धारित ब्राउजर बनाउनुहोस्",
      isDefault: "Velbora Browser तपाईंको पूर्वनिर्धारित ब्राउजर हो",
      importTitle: "अर्को ब्राउजरबाट आयात गर्नुहोस्",
      importDesc: "बुकमार्क, इतिहास र खुला ट्याबहरू",
      importNote: "पासवर्डहरू कहिल्यै पढिँदैनन्। तिनका लागि अर्को ब्राउजरको निर्यात प्रयोग गर्नुहोस्।",
      importHtml: "बुकमार्क HTML फाइल",
      importBtn: "आयात",
      importing: "आयात हुँदैछ…",
      imported: "{s} बाट: {b} बुकमार्क, {h} इतिहास प्रविष्टि, {t} ट्याब।",
      notFound: "यो कम्प्युटरमा भेटिएन",
      retry: "फेरि प्रयास गर्नुहोस्",
      privacyData: "गोपनीयता र डेटा",
      clearCookies: "कुकी र साइट डेटा मेटाउनुहोस्",
      clearAll: "सबै मेटाउनुहोस्",
      sitePerms: "साइट सेटिङहरू",
      lists: "फिल्टर सूचीहरू",
      licences: "खुला स्रोत इजाजतपत्रहरू",
      passwords: "पासवर्डहरू",
      passwordsNote: "पासवर्डहरू Velbora Browser ले सुरक्षित गर्दैन।",
      downloading: "डाउनलोड हुँदैछ",
      done: "सकियो",
      failed: "असफल",
      source: "स्रोत",
      loading: "लोड हुँदैछ…",
      reset: "रिसेट",
      sitesNone: "कुनै साइटको आफ्नै सेटिङ छैन।"
    },
    hi: {
      newTab: "नया टैब",
      search: "Velbora में खोजें या वेब पता लिखें",
      searchWith: "इससे खोजें",
      back: "पीछे",
      forward: "आगे",
      reload: "फिर लोड करें",
      stop: "रोकें",
      bookmark: "इस पेज को बुकमार्क करें",
      bookmarked: "बुकमार्क हटाएँ",
      tabSearch: "टैब खोजें",
      closeOthers: "अन्य टैब बंद करें",
      pin: "टैब पिन करें",
      unpin: "टैब अनपिन करें",
      closeTab: "टैब बंद करें",
      secure: "कनेक्शन सुरक्षित है",
      insecure: "कनेक्शन सुरक्षित नहीं है",
      private: "निजी",
      privateNote: "निजी विंडो: इस विंडो का इतिहास, कुकी और साइट डेटा नहीं रखा जाता।",
      openInDocs: "Docs में खोलें",
      shields: "शील्ड",
      shieldsUp: "शील्ड चालू हैं",
      shieldsDown: "इस साइट के लिए शील्ड बंद हैं",
      adsBlocked: "रोके गए विज्ञापन",
      trackersBlocked: "रोके गए ट्रैकर",
      timeSaved: "बचा समय",
      standard: "सामान्य",
      aggressive: "सख़्त",
      off: "बंद",
      adsTrackers: "विज्ञापन और ट्रैकर",
      cookies: "कुकी",
      cookies3p: "तृतीय-पक्ष कुकी रोकें",
      cookiesAll: "सभी कुकी रोकें",
      fingerprinting: "फ़िंगरप्रिंटिंग रोकें",
      scripts: "स्क्रिप्ट रोकें",
      report: "खराब साइट की रिपोर्ट करें",
      reportNote: "क्या खराब है? (वैकल्पिक, पेज की सामग्री नहीं भेजी जाती)",
      send: "भेजें",
      sent: "धन्यवाद, रिपोर्ट हो गई।",
      statsLocal: "केवल इस डिवाइस पर गिना गया।",
      menuNewWindow: "नई विंडो",
      menuPrivate: "नई निजी विंडो",
      menuHistory: "इतिहास",
      menuBookmarks: "बुकमार्क",
      menuDownloads: "डाउनलोड",
      menuFind: "पेज में खोजें",
      menuZoom: "ज़ूम",
      menuPrint: "प्रिंट",
      menuSource: "सोर्स देखें",
      menuSettings: "सेटिंग्स",
      menuFullscreen: "पूर्ण स्क्रीन",
      menuReopen: "बंद टैब फिर खोलें",
      menuDevtools: "डेवलपर टूल",
      find: "पेज में खोजें",
      matches: "मिलान",
      noMatches: "कुछ नहीं मिला",
      close: "बंद करें",
      allow: "अनुमति दें",
      block: "रोकें",
      wantsTo: "आपका यह उपयोग करना चाहता है:",
      camera: "कैमरा",
      microphone: "माइक्रोफ़ोन",
      display: "स्क्रीन",
      geolocation: "स्थान",
      notifications: "सूचनाएँ",
      drmText: "इस साइट का सुरक्षित वीडियो यहाँ शायद न चले।",
      openSafari: "Safari में खोलें",
      dismiss: "हटाएँ",
      today: "आज",
      shortcuts: "शॉर्टकट",
      imageOfDay: "आज की तस्वीर",
      history: "इतिहास",
      bookmarks: "बुकमार्क",
      downloads: "डाउनलोड",
      settings: "सेटिंग्स",
      clear: "साफ़ करें",
      clearHistory: "इतिहास साफ़ करें",
      searchHistory: "इतिहास खोजें",
      open: "खोलें",
      showInFinder: "फ़ोल्डर में दिखाएँ",
      remove: "हटाएँ",
      noDownloads: "अभी तक कोई डाउनलोड नहीं",
      noHistory: "कोई इतिहास नहीं",
      bookmarksBar: "बुकमार्क बार",
      otherBookmarks: "अन्य बुकमार्क",
      addFolder: "फ़ोल्डर जोड़ें",
      addBookmark: "बुकमार्क जोड़ें",
      name: "नाम",
      address: "पता",
      language: "भाषा",
      searchEngine: "सर्च इंजन",
      suggestions: "खोज सुझाव दिखाएँ",
      showBar: "बुकमार्क बार दिखाएँ",
      httpsUpgrade: "कनेक्शन को HTTPS में बदलें",
      shieldsDefault: "डिफ़ॉल्ट शील्ड",
      defaultBrowser: "डिफ़ॉल्ट ब्राउज़र",
      makeDefault: "डिफ़ॉल्ट ब्राउज़र बनाएँ",
      isDefault: "Velbora Browser आपका डिफ़ॉल्ट ब्राउज़र है",
      importTitle: "दूसरे ब्राउज़र से आयात करें",
      importDesc: "बुकमार्क, इतिहास और खुले टैब",
      importNote: "पासवर्ड कभी नहीं पढ़े जाते। उनके लिए दूसरे ब्राउज़र का निर्यात इस्तेमाल करें।",
      importHtml: "बुकमार्क HTML फ़ाइल",
      importBtn: "आयात करें",
      importing: "आयात हो रहा है…",
      imported: "{s} से: {b} बुकमार्क, {h} इतिहास प्रविष्टियाँ, {t} टैब।",
      notFound: "इस कंप्यूटर पर नहीं मिला",
      retry: "फिर कोशिश करें",
      privacyData: "गोपनीयता और डेटा",
      clearCookies: "कुकी और साइट डेटा साफ़ करें",
      clearAll: "सब कुछ साफ़ करें",
      sitePerms: "साइट सेटिंग्स",
      lists: "फ़िल्टर सूचियाँ",
      licences: "ओपन-सोर्स लाइसेंस",
      passwords: "पासवर्ड",
      passwordsNote: "पासवर्ड Velbora Browser द्वारा सहेजे नहीं जाते।",
      downloading: "डाउनलोड हो रहा है",
      done: "पूरा",
      failed: "विफल",
      source: "सोर्स",
      loading: "लोड हो रहा है…",
      reset: "रीसेट",
      sitesNone: "किसी साइट की अपनी सेटिंग्स नहीं हैं।"
    }
  };

  var PAGES = ['newtab', 'history', 'bookmarks', 'downloads', 'settings', 'source'];

  function t(lang, key) {
    var own = STRINGS[lang];
    if (own && Object.prototype.hasOwnProperty.call(own, key)) return own[key];
    if (Object.prototype.hasOwnProperty.call(STRINGS.en, key)) return STRINGS.en[key];
    return key;
  }

  function parse(u) {
    try {
      return new URL(u);
    } catch (e) {
      return null;
    }
  }

  // The program's own pages, on its asset origin or on the plain-http
  // spelling of the framework's local host.
  function internalName(u) {
    if (typeof u !== 'string') return null;
    var x = parse(u);
    if (!x) return null;
    var own = (x.protocol === 'vbapp:' && x.host === 'localhost') ||
              ((x.protocol === 'http:' || x.protocol === 'https:') && x.hostname === 'vbapp.localhost');
    if (!own) return null;
    var m = /^\/browser\/([a-z]+)\.html$/.exec(x.pathname);
    if (!m || PAGES.indexOf(m[1]) < 0) return null;
    return m[1];
  }

  function pretty(u) {
    var name = internalName(u);
    if (name === 'newtab') return '';
    if (name) return 'velbra://' + name;
    return u;
  }

  function display(u) {
    var name = internalName(u);
    if (name) return { internal: name, text: name === 'newtab' ? '' : 'velbra://' + name, host: '', secure: true, http: false };
    var x = typeof u === 'string' ? parse(u) : null;
    if (!x) return { internal: null, text: u == null ? '' : String(u), host: '', secure: false, http: false };
    return {
      internal: null,
      text: u,
      host: x.hostname.replace(/^(www\.)+/, ''),
      secure: x.protocol === 'https:',
      http: x.protocol === 'http:'
    };
  }

  function isLocal(s) {
    var v = String(s == null ? '' : s).trim();
    return /^file:/i.test(v) || (v.charAt(0) === '/' && v.charAt(1) !== '/') || v === '~' ||
           v.indexOf('~/') === 0 || v.indexOf('~\\') === 0 || /^[a-zA-Z]:[\\/]/.test(v) || v.indexOf('\\\\') === 0;
  }

  function looksLikeUrl(s) {
    var v = String(s == null ? '' : s);
    if (isLocal(v)) return true;
    if (/^[a-zA-Z][a-zA-Z0-9+.\-]*:[^\d\s]/.test(v)) return true;
    if (!v || /\s/.test(v)) return false;
    if (/^[a-zA-Z]+:\/\//.test(v)) return true;
    if (/^localhost(:\d+)?(\/.*)?$/i.test(v)) return true;
    return /^([a-zA-Z0-9-]+\.)+[a-zA-Z]{2,}(:\d+)?([\/?#].*)?$/.test(v);
  }

  function dedupe(list) {
    var seen = {}, out = [];
    (list || []).forEach(function (e) {
      if (out.length >= 10 || !e || !e.url) return;
      var key = String(e.url).replace(/\/$/, '');
      if (Object.prototype.hasOwnProperty.call(seen, key)) return;
      seen[key] = true;
      out.push(e);
    });
    return out;
  }

  function fmtBytes(n) {
    n = Number(n) || 0;
    if (n === 0) return '0 B';
    var units = ['B', 'KB', 'MB', 'GB'], i = 0;
    while (Math.abs(n) >= 1024 && i < units.length - 1) {
      n /= 1024;
      i++;
    }
    return (i === 0 ? String(Math.round(n)) : n.toFixed(1)) + ' ' + units[i];
  }

  function timeSaved(ads, trackers) {
    var s = Math.round((Number(ads) || 0) * 0.05 + (Number(trackers) || 0) * 0.025);
    if (s < 60) return s + ' s';
    if (s < 3600) return Math.round(s / 60) + ' min';
    return (s / 3600).toFixed(1) + ' h';
  }

  var VBB = {
    t: t,
    internalName: internalName,
    pretty: pretty,
    display: display,
    isLocal: isLocal,
    looksLikeUrl: looksLikeUrl,
    dedupe: dedupe,
    fmtBytes: fmtBytes,
    timeSaved: timeSaved,
    strings: STRINGS
  };
  if (typeof module === 'object' && module.exports) module.exports = VBB;
  else root.VBB = VBB;
})(this);
