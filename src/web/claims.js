// Claims on a unit shared with the site's other tabs (src/platform/web/
// WebUnitLock.cpp asks through Module.brenlowClaims, made when the module
// makes its claims).
//
// The core claims the unit at once, right before its start request, so the
// answer must be synchronous; the browser's own lock (navigator.locks) only
// answers later. So each claim is a record in localStorage (synchronous, and
// shared by the site's tabs) under the claim's name, holding the tab that
// holds it and when it last said so. The holder renews it every second and
// on its sends (a background tab's timers may run once a minute only), and
// removes it on release and when the page goes (pagehide). A record that is
// not renewed for a few seconds is left behind by a tab that crashed or was
// killed, and is taken over, unless a browser lock of the same name is seen
// held: the holder takes one for the claim's life, and the browser frees it
// whatever becomes of the tab, so a stale record of a tab that is only slow
// still holds. Which locks are held is polled every second
// (navigator.locks.query), so a claim is judged without waiting. Our own
// record, or none, is free to take.
//
// localStorage has no compare-and-set, and a tab sees another tab's write a
// little later: two tabs that claim the same unit within that moment can
// both take it. The claim guards against a second update started by hand,
// which that does not reach.
var BrenlowClaims = (function () {
  'use strict';

  const TAKEN = 0;
  const HELD_ELSEWHERE = 1;
  const UNAVAILABLE = 2;
  const RENEW_MS = 1000;
  const STALE_MS = 5000;
  const POLL_MS = 1000;
  const PREFIX = 'brenlow.claim.';

  function storageOf(env) {
    if ('storage' in env) return env.storage;
    try {
      return globalThis.localStorage || null; // throws where storage is off
    } catch (e) {
      return null;
    }
  }

  // env (for tests; the page passes none): storage, locks, now, setInterval,
  // clearInterval, tab, onPageHide(f).
  function Claims(env) {
    env = env || {};
    const self = this;
    this.storage = storageOf(env);
    this.locks = 'locks' in env ? env.locks
      : (globalThis.navigator && globalThis.navigator.locks) || null;
    this.now = env.now || function () { return Date.now(); };
    this.setInterval = env.setInterval || globalThis.setInterval.bind(globalThis);
    this.clearInterval = env.clearInterval || globalThis.clearInterval.bind(globalThis);
    this.tab = env.tab || (Math.random().toString(36).slice(2) + this.now().toString(36));
    this.held = new Map(); // name -> {unlock, released}
    this.seenHeld = new Set(); // locks held in the site, as last polled
    this.polled = false;
    this.reason = '';
    this.renewer = null;
    this.lastRenew = 0;
    if (this.locks) {
      this.poll();
      this.setInterval(function () { self.poll(); }, POLL_MS);
    }
    const onPageHide = env.onPageHide || function (f) {
      if (typeof globalThis.addEventListener === 'function') globalThis.addEventListener('pagehide', f);
    };
    onPageHide(function () { self.releaseAll(); });
  }

  // A browser that refuses the question (a page without a secure origin)
  // leaves the locks unknown: records alone decide, once they are stale.
  Claims.prototype.poll = function () {
    const self = this;
    const known = function (state) {
      const names = new Set();
      (state && state.held || []).forEach(function (lock) { names.add(lock.name); });
      self.seenHeld = names;
      self.polled = true;
    };
    const unknown = function () { self.seenHeld = new Set(); self.polled = true; };
    try {
      this.locks.query().then(known, unknown);
    } catch (e) {
      unknown();
    }
  };

  Claims.prototype.record = function (name) {
    const text = this.storage.getItem(PREFIX + name);
    if (!text) return null;
    try {
      const r = JSON.parse(text);
      return r && typeof r.tab === 'string' && typeof r.at === 'number' ? r : null;
    } catch (e) {
      return null;
    }
  };

  Claims.prototype.fresh = function (r) { return Math.abs(this.now() - r.at) < STALE_MS; };

  Claims.prototype.claim = function (name) {
    // A second claim from this tab is refused, as from another.
    if (this.held.has(name)) return HELD_ELSEWHERE;
    if (!this.storage) {
      this.reason = 'the browser keeps no storage for this page, where claims on a unit are kept';
      return UNAVAILABLE;
    }
    try {
      const r = this.record(name);
      // Until the first poll has answered, which locks are held is not
      // known: another tab's record is taken as held, stale or not.
      const unknown = this.locks && !this.polled;
      if (r && r.tab !== this.tab && (this.fresh(r) || unknown || this.seenHeld.has(name)))
        return HELD_ELSEWHERE;
      this.storage.setItem(PREFIX + name, JSON.stringify({ tab: this.tab, at: this.now() }));
    } catch (e) {
      this.reason = 'the browser would not keep the claim on the unit: ' + (e && e.message || e);
      return UNAVAILABLE;
    }
    const entry = { unlock: null, released: false };
    this.held.set(name, entry);
    if (this.locks) {
      try {
        this.locks.request(name, { ifAvailable: true }, function (lock) {
          if (!lock || entry.released) return undefined;
          return new Promise(function (resolve) { entry.unlock = resolve; });
        }).catch(function () {});
      } catch (e) {
        // The record alone then holds the claim.
      }
    }
    if (!this.renewer) {
      const self = this;
      this.renewer = this.setInterval(function () { self.renew(true); }, RENEW_MS);
    }
    return TAKEN;
  };

  // Says again that this tab holds its claims; from a send at most once a
  // second. A record that another tab has taken over meanwhile (ours went
  // stale while this tab was frozen) is left to it.
  Claims.prototype.renew = function (timer) {
    const t = this.now();
    if (!timer && t - this.lastRenew < RENEW_MS) return;
    this.lastRenew = t;
    const self = this;
    this.held.forEach(function (entry, name) {
      try {
        const r = self.record(name);
        if (r && r.tab !== self.tab) return;
        self.storage.setItem(PREFIX + name, JSON.stringify({ tab: self.tab, at: t }));
      } catch (e) {}
    });
  };

  Claims.prototype.beat = function () { this.renew(false); };

  Claims.prototype.release = function (name) {
    const entry = this.held.get(name);
    if (!entry) return;
    this.held.delete(name);
    entry.released = true;
    if (entry.unlock) entry.unlock();
    try {
      const r = this.record(name);
      if (r && r.tab === this.tab) this.storage.removeItem(PREFIX + name);
    } catch (e) {}
    if (this.held.size === 0 && this.renewer) {
      this.clearInterval(this.renewer);
      this.renewer = null;
    }
  };

  Claims.prototype.releaseAll = function () {
    const self = this;
    Array.from(this.held.keys()).forEach(function (name) { self.release(name); });
  };

  return {
    TAKEN: TAKEN,
    HELD_ELSEWHERE: HELD_ELSEWHERE,
    UNAVAILABLE: UNAVAILABLE,
    create: function (env) { return new Claims(env); },
    attach: function (Module, env) {
      Module.brenlowClaims = new Claims(env);
      return Module.brenlowClaims;
    },
  };
})();

if (typeof module === 'object' && module.exports) module.exports = BrenlowClaims;
