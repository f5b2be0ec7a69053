// A small, strict reader for the front matter of documentation pages: a first line "---", lines of
// `key: value`, a closing line "---". Values are plain or quoted texts, integers, true/false, inline
// lists `[a, b]` or block lists (following lines "  - item"). Anything else is an error, so a typo in a
// page is found by the build instead of silently changing the manifest.

/** @param {string} text @returns {{ data: Record<string, unknown>, body: string }} */
export function splitFrontMatter(text) {
  const src = text.replace(/\r\n?/g, '\n').replace(/^\uFEFF/, '');
  if (!src.startsWith('---\n')) throw new Error('the page has no front matter (a first line "---")');
  const end = src.indexOf('\n---', 3);
  let close = -1;
  for (let at = end; at !== -1; at = src.indexOf('\n---', at + 1)) {
    const after = src.charAt(at + 4);
    if (after === '\n' || after === '') {
      close = at;
      break;
    }
  }
  if (close === -1) throw new Error('the front matter is not closed by a line "---"');
  const head = src.slice(4, close + 1);
  const body = src.slice(close + 4).replace(/^\n/, '');
  return { data: parseFrontMatter(head), body };
}

function parseScalar(raw, lineNo) {
  const v = raw.trim();
  if (v === '') return '';
  if (v.startsWith('"')) {
    if (!v.endsWith('"') || v.length < 2) throw new Error(`line ${lineNo}: unterminated quoted text`);
    try {
      return JSON.parse(v);
    } catch {
      throw new Error(`line ${lineNo}: invalid quoted text`);
    }
  }
  if (v.startsWith("'")) {
    if (!v.endsWith("'") || v.length < 2) throw new Error(`line ${lineNo}: unterminated quoted text`);
    return v.slice(1, -1).replace(/''/g, "'");
  }
  if (v === 'true') return true;
  if (v === 'false') return false;
  if (/^-?\d+$/.test(v)) return Number(v);
  return v;
}

function splitInlineList(inner, lineNo) {
  const items = [];
  let cur = '';
  let quote = '';
  for (const ch of inner) {
    if (quote) {
      cur += ch;
      if (ch === quote) quote = '';
      continue;
    }
    if (ch === '"' || ch === "'") {
      quote = ch;
      cur += ch;
      continue;
    }
    if (ch === ',') {
      items.push(cur);
      cur = '';
      continue;
    }
    cur += ch;
  }
  if (quote) throw new Error(`line ${lineNo}: unterminated quoted text`);
  if (cur.trim() !== '' || items.length > 0) items.push(cur);
  return items.map((item) => {
    if (item.trim() === '') throw new Error(`line ${lineNo}: empty list item`);
    return parseScalar(item, lineNo);
  });
}

/** @param {string} head */
export function parseFrontMatter(head) {
  /** @type {Record<string, unknown>} */
  const data = {};
  const lines = head.split('\n');
  let listKey = null;
  for (let i = 0; i < lines.length; i += 1) {
    const line = lines[i];
    const lineNo = i + 2;
    if (line.trim() === '' || line.trimStart().startsWith('#')) continue;
    const item = /^\s+-\s+(.*)$/.exec(line) ?? /^-\s+(.*)$/.exec(line);
    if (item && listKey) {
      /** @type {unknown[]} */ (data[listKey]).push(parseScalar(item[1], lineNo));
      continue;
    }
    const m = /^([A-Za-z_][A-Za-z0-9_-]*):(.*)$/.exec(line);
    if (!m) throw new Error(`line ${lineNo}: expected "key: value", found ${JSON.stringify(line)}`);
    const [, key, rest] = m;
    if (Object.prototype.hasOwnProperty.call(data, key)) throw new Error(`line ${lineNo}: the key "${key}" is given twice`);
    const value = rest.trim();
    listKey = null;
    if (value === '') {
      data[key] = [];
      listKey = key;
    } else if (value.startsWith('[')) {
      if (!value.endsWith(']')) throw new Error(`line ${lineNo}: unterminated list`);
      data[key] = splitInlineList(value.slice(1, -1), lineNo);
    } else {
      data[key] = parseScalar(value, lineNo);
    }
  }
  return data;
}
