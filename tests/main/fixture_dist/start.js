window.__START__ = { ready: true };
