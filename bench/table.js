'use strict';

// The verdicts and the printed table of the bench.

// A figure that was not measured is shown as '-'.
function formatNs(ns) {
  if (!Number.isFinite(ns)) return '-';
  if (ns >= 1e10) return `${(ns / 1e9).toFixed(1)} s`;
  if (ns >= 1e6) return `${(ns / 1e6).toFixed(2)} ms`;
  if (ns >= 1e3) return `${(ns / 1e3).toFixed(2)} us`;
  return `${ns.toFixed(0)} ns`;
}

function formatRatio(ratio) {
  if (!Number.isFinite(ratio)) return '-';
  if (ratio >= 0.1) return `${ratio.toFixed(2)}x`;
  return `1/${Math.round(1 / ratio).toLocaleString('en-US')}`;
}

// The ratio ours / reference, and the target with its verdict when there is one: `atMost`
// (ours / reference), `fasterBy` (reference / ours) or `within` (either way round).
function judge(oursNs, referenceNs, target) {
  const ratio = oursNs / referenceNs;
  if (!target) return { ratio, target: '-', verdict: '' };
  if (target.within !== undefined) {
    return { ratio, target: `within ${target.within.toFixed(1)}x`,
      verdict: Math.max(ratio, 1 / ratio) <= target.within ? 'met' : 'missed' };
  }
  if (target.atMost !== undefined) {
    return { ratio, target: `<= ${target.atMost.toFixed(1)}x`,
      verdict: ratio <= target.atMost ? 'met' : 'missed' };
  }
  const fasterBy = referenceNs / oursNs;
  return { ratio, target: `>= ${target.fasterBy.toLocaleString('en-US')}x faster`,
    verdict: fasterBy >= target.fasterBy ? 'met' : 'missed',
    note: `${Math.round(fasterBy).toLocaleString('en-US')}x faster` };
}

const HEADER = ['function', 'ns/call', 'against', 'its ns/call', 'ratio', 'target', 'result'];

// A result may bring its figures as text (`oursText`, `referenceText`) where they are no times.
function formatTable(results, header = HEADER) {
  const rows = results.map((result, index) => {
    const first = index === 0 || results[index - 1].name !== result.name;
    return [
      first ? result.name : '',
      first ? result.oursText ?? formatNs(result.oursNs) : '',
      result.label,
      result.referenceText ?? formatNs(result.referenceNs),
      formatRatio(result.ratio),
      result.target,
      result.verdict ? `${result.verdict}${result.note ? ` (${result.note})` : ''}` : '',
    ];
  });
  const widths = header.map((title, column) =>
    Math.max(title.length, ...rows.map((row) => row[column].length)));
  const numeric = new Set([1, 3, 4]);
  const line = (cells) => cells.map((cell, column) =>
    numeric.has(column) ? cell.padStart(widths[column]) : cell.padEnd(widths[column]))
    .join('  ').trimEnd();
  return [line(header), line(widths.map((width) => '-'.repeat(width))), ...rows.map(line)]
    .join('\n');
}

module.exports = { formatNs, formatRatio, formatTable, judge };
