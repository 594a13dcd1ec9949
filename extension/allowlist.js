// Which origins may use the agent. Entries come from the administrator's
// managed policy ("allowedOrigins") and from the user's own approvals in the
// options page; both are checked the same way and anything that is not a
// well-formed entry allows nothing.
//
// An entry is
//   https://HOST[:PORT]            one exact origin
//   https://*.DOMAIN[:PORT]        every subdomain of DOMAIN (not DOMAIN itself)
//   http://127.0.0.1[:PORT], http://localhost[:PORT]
//                                  a loopback origin, only ever by exact entry
'use strict';

const TessalineAllowlist = (() => {
  const kHostLabel = /^[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?$/;
  const kLoopbackHosts = new Set(['127.0.0.1', 'localhost']);
  const kMaxEntries = 1000;

  function validHost(host) {
    if (host.length === 0 || host.length > 253) return false;
    return host.split('.').every((label) => kHostLabel.test(label));
  }

  function validPort(port) {
    if (port === undefined) return true;
    if (!/^[0-9]{1,5}$/.test(port)) return false;
    const n = Number(port);
    return n >= 1 && n <= 65535;
  }

  // The parsed entry { scheme, host, port, wildcard }, or null with the reason
  // in why[0].
  function parseEntry(entry, why = []) {
    if (typeof entry !== 'string') {
      why[0] = 'not a string';
      return null;
    }
    const m = /^(https?):\/\/(\*\.)?([^:/]+)(?::([^/]*))?\/?$/.exec(entry);
    if (!m) {
      why[0] = `"${entry}" is not an origin (scheme://host[:port])`;
      return null;
    }
    const [, scheme, star, rawHost, port] = m;
    const host = rawHost.toLowerCase();
    if (!validHost(host) || !validPort(port)) {
      why[0] = `"${entry}" has an invalid host or port`;
      return null;
    }
    if (scheme === 'http') {
      if (star || !kLoopbackHosts.has(host)) {
        why[0] = `"${entry}": http is allowed only for 127.0.0.1 and localhost, by exact origin`;
        return null;
      }
    }
    if (star && !host.includes('.')) {
      why[0] = `"${entry}": a pattern must name a domain with at least two labels`;
      return null;
    }
    const defaultPort = scheme === 'https' ? '443' : '80';
    return { scheme, host, port: port === undefined || port === defaultPort ? '' : String(Number(port)), wildcard: !!star };
  }

  // { entries, error }: error is null for a valid list, else the reason, and
  // then entries is empty (an invalid list allows nothing).
  function parseList(list) {
    if (!Array.isArray(list)) return { entries: [], error: 'allowedOrigins is not a list of strings' };
    if (list.length > kMaxEntries) return { entries: [], error: `more than ${kMaxEntries} entries` };
    const entries = [];
    for (const item of list) {
      const why = [];
      const parsed = parseEntry(item, why);
      if (!parsed) return { entries: [], error: why[0] };
      entries.push(parsed);
    }
    return { entries, error: null };
  }

  // The origin of a page as the browser reports it, parsed the same way, or
  // null when it cannot be allowed at all.
  function parseOrigin(origin) {
    if (typeof origin !== 'string') return null;
    let url;
    try {
      url = new URL(origin);
    } catch (e) {
      return null;
    }
    if (url.protocol !== 'https:' && url.protocol !== 'http:') return null;
    return { scheme: url.protocol.slice(0, -1), host: url.hostname.toLowerCase(), port: url.port };
  }

  function matches(entry, origin) {
    if (entry.scheme !== origin.scheme || entry.port !== origin.port) return false;
    if (!entry.wildcard) return entry.host === origin.host;
    return origin.host.endsWith('.' + entry.host);
  }

  // True when ORIGIN (the browser's text) is matched by one of ENTRIES.
  function allows(entries, origin) {
    const parsed = parseOrigin(origin);
    if (!parsed) return false;
    if (parsed.scheme === 'http' && !kLoopbackHosts.has(parsed.host)) return false;
    return entries.some((entry) => matches(entry, parsed));
  }

  return { parseEntry, parseList, allows };
})();

if (typeof module !== 'undefined') module.exports = TessalineAllowlist;
