window.__PAGE__ = function (cmd) { return cmd; };
