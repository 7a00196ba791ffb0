'use strict';
// Reads JSON lines of cases and writes one JSON line of results per case,
// using this runtime's URL and URLSearchParams as the reference.
//   {"input": s, "base"?: s}  -> URL fields, {"failure": true} or {"basefailure": true}
//   {"form": s}               -> {"pairs": [[k, v], ...], "serialized": s}
//   {"pairs": [[k, v], ...]}  -> {"serialized": s}
const fs = require('fs');
const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n');
const out = [];
for (const line of lines) {
  if (!line) continue;
  const c = JSON.parse(line);
  if (c.form !== undefined) {
    // The constructor drops a leading "?"; an empty first piece keeps the
    // text as the form parser alone would read it.
    const p = new URLSearchParams('&' + c.form);
    out.push(JSON.stringify({ pairs: [...p], serialized: p.toString() }));
    continue;
  }
  if (c.pairs !== undefined) {
    const p = new URLSearchParams();
    for (const [k, v] of c.pairs) p.append(k, v);
    out.push(JSON.stringify({ serialized: p.toString() }));
    continue;
  }
  if (c.base !== undefined && !URL.canParse(c.base)) {
    out.push('{"basefailure":true}');
    continue;
  }
  let u;
  try {
    u = c.base === undefined ? new URL(c.input) : new URL(c.input, c.base);
  } catch (e) {
    out.push('{"failure":true}');
    continue;
  }
  out.push(JSON.stringify({
    href: u.href, origin: u.origin, protocol: u.protocol, username: u.username,
    password: u.password, host: u.host, hostname: u.hostname, port: u.port,
    pathname: u.pathname, search: u.search, hash: u.hash,
  }));
}
fs.writeFileSync(process.argv[3], out.join('\n') + '\n');
