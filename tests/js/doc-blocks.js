'use strict';
// The fenced code blocks of the README and docs/*.md, for the tests that run
// and type-check them: { file, line, lang, module, code }. `module` says a
// JavaScript block is an ES module (it imports), which may await at its top.
const fs = require('node:fs');
const path = require('node:path');
const { root } = require('./helpers');

function documents() {
  const docs = path.join(root, 'docs');
  return ['README.md', ...fs.readdirSync(docs).filter((name) => name.endsWith('.md')).map((name) => path.join('docs', name))];
}

function blocksOf(file) {
  const lines = fs.readFileSync(path.join(root, file), 'utf8').split('\n');
  const blocks = [];
  for (let i = 0; i < lines.length; i++) {
    const open = /^```(\S*)\s*$/.exec(lines[i]);
    if (!open) continue;
    const start = i;
    const body = [];
    for (i++; i < lines.length && lines[i] !== '```'; i++) body.push(lines[i]);
    const code = body.join('\n') + '\n';
    blocks.push({ file, line: start + 1, lang: open[1], module: /^\s*import\s/m.test(code), code });
  }
  return blocks;
}

function allBlocks() {
  return documents().flatMap(blocksOf);
}

const javascript = (block) => block.lang === 'js' || block.lang === 'javascript';

module.exports = { allBlocks, javascript };
