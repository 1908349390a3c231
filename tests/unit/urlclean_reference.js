// The tracking-parameter cleaner written again on Node's own URL and URLSearchParams, as a reference for the C++
// one. Reads a JSON array of texts on standard input and writes a JSON array of cleaned addresses (null for none).
'use strict';

const TRACKING_PREFIXES = ['utm_', 'pk_', 'piwik_', 'matomo_', 'mtm_', 'ga_', 'mc_', 'oly_', 'hsa_', '__hs', 'vero_'];
const TRACKING_EXACT = [
  'fbclid', 'gclid', 'dclid', 'gbraid', 'wbraid', 'msclkid', 'twclid', 'igshid', 'yclid', '_hsenc', '_hsmi', '_ga',
  '_gl', 'mkt_tok', 'wickedid', 'scid', 's_cid', 'elqtrack', 'elqtrackid', 'hsctatracking', 'mibextid',
  'fb_action_ids', 'fb_action_types', 'fb_source', 'action_object_map', 'action_type_map', 'action_ref_map',
  'oft_id', 'oft_k', 'oft_lk', 'vgo_ee', 'trk_contact', 'trk_msg', 'trk_module', 'trk_sid',
];

function isTracking(name) {
  // toLowerCase is the full Unicode mapping, the same in every locale.
  const lowered = name.toLowerCase();
  return TRACKING_PREFIXES.some((prefix) => lowered.startsWith(prefix)) || TRACKING_EXACT.includes(lowered);
}

// String.prototype.trim uses another set of white space (it takes U+FEFF, leaves U+0085).
const OUTER_WHITE_SPACE = /^\p{White_Space}+|\p{White_Space}+$/gu;

function clean(text) {
  const trimmed = text.replace(OUTER_WHITE_SPACE, '');
  let url;
  try {
    url = new URL(trimmed);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  const pairs = [...url.searchParams];
  if (pairs.length === 0) return null;
  const kept = pairs.filter(([name]) => !isTracking(name));
  // An empty search removes the query, "?" included.
  url.search = new URLSearchParams(kept).toString();
  return url.href === trimmed ? null : url.href;
}

const texts = JSON.parse(require('fs').readFileSync(0, 'utf8'));
process.stdout.write(JSON.stringify(texts.map(clean)));
