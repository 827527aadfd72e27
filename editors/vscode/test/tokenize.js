// Tokenizes KOR scripts with the TextMate tokenizer of the editor
// (vscode-textmate over vscode-oniguruma) and the grammar of this extension:
// checks the scopes of the known tokens of sample.kor, and that every
// example script tokenizes to its end with its functions and comments seen.
//   node tokenize.js GRAMMAR SAMPLE EXAMPLE-DIR
'use strict';
const fs = require('fs');
const path = require('path');
const vsctm = require('vscode-textmate');
const oniguruma = require('vscode-oniguruma');

const [grammarPath, samplePath, exampleDir] = process.argv.slice(2);

// [line (0-based), text of the token, scope it must carry, or '!' + a scope it must not]
const expected = [
  [0, 'comment with', 'comment.line.semicolon.kor'],
  [0, 'StrLen', 'comment.line.semicolon.kor'],
  [1, '#DefineFunction', 'keyword.control.directive.kor'],
  [1, 'twice', 'entity.name.function.kor'],
  [2, 'Return', 'keyword.control.kor'],
  [3, '#EndFunction', 'keyword.control.directive.kor'],
  [4, '""', 'constant.character.escape.kor'],
  [4, '%user%', 'variable.other.substitution.kor'],
  [4, '%user%', 'string.quoted.double.kor'],
  [4, '; not a comment', 'string.quoted.double.kor'],
  [4, '; not a comment', '!comment.line.semicolon.kor'],
  [5, 'single', 'string.quoted.single.kor'],
  [5, 'back', 'string.quoted.other.kor'],
  [5, '; trailing comment', 'comment.line.semicolon.kor'],
  [6, 'StrLen', 'support.function.builtin.kor'],
  [6, '1.5e3', 'constant.numeric.kor'],
  [6, '.5', 'constant.numeric.kor'],
  [7, 'If', 'keyword.control.kor'],
  [7, 'Then', 'keyword.control.kor'],
  [7, 'Echo', 'support.function.host.kor'],
  [7, '@CRLF', 'constant.language.kor'],
  [7, '@Pi', 'constant.language.kor'],
  [7, '@nosuch', '!constant.language.kor'],
  [7, '>', 'keyword.operator.kor'],
  [8, ':label', 'entity.name.label.kor'],
  [9, 'mod', 'keyword.operator.word.kor'],
  [9, '==', 'keyword.operator.kor'],
  [9, 'strlenx', '!support.function.builtin.kor'],
  [10, 'unterminated', 'string.quoted.double.kor'],
  [11, 'z', '!string.quoted.double.kor'],      // a string ends with its line
  [11, 'FileCopy', 'support.function.builtin.kor'],
];

function tokenizeLines(grammar, text) {
  const lines = text.split(/\r?\n/);
  let state = vsctm.INITIAL;
  const out = [];
  for (const line of lines) {
    const r = grammar.tokenizeLine(line, state);
    if (r.stoppedEarly) throw new Error('tokenizing stopped early on: ' + line);
    out.push(r.tokens.map((t) => ({ text: line.substring(t.startIndex, t.endIndex),
      start: t.startIndex, end: t.endIndex, scopes: t.scopes })));
    state = r.ruleStack;
  }
  return { lines, tokens: out };
}

async function main() {
  const wasm = fs.readFileSync(path.join(path.dirname(require.resolve('vscode-oniguruma')), 'onig.wasm'));
  await oniguruma.loadWASM(wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.byteLength));
  const registry = new vsctm.Registry({
    onigLib: Promise.resolve({
      createOnigScanner: (p) => new oniguruma.OnigScanner(p),
      createOnigString: (s) => new oniguruma.OnigString(s),
    }),
    loadGrammar: async () => vsctm.parseRawGrammar(fs.readFileSync(grammarPath, 'utf8'), grammarPath),
  });
  const grammar = await registry.loadGrammar('source.kor');
  let fails = 0;

  const sample = tokenizeLines(grammar, fs.readFileSync(samplePath, 'utf8'));
  for (const [n, text, want] of expected) {
    const at = sample.lines[n].indexOf(text);
    if (at < 0) { console.log(`FAIL sample line ${n + 1}: no "${text}"`); fails++; continue; }
    // every token that covers the text must carry (or lack) the scope
    const covering = sample.tokens[n].filter((t) => t.start < at + text.length && t.end > at);
    const negate = want.startsWith('!');
    const scope = negate ? want.slice(1) : want;
    const bad = covering.filter((t) => t.scopes.includes(scope) === negate);
    if (bad.length) {
      console.log(`FAIL sample line ${n + 1} "${text}": ${negate ? 'has' : 'lacks'} ${scope}; ` +
        JSON.stringify(bad.map((t) => [t.text, t.scopes.slice(1)])));
      fails++;
    }
  }

  // The examples: each line tokenizes to its end; a line that begins with ;
  // is a comment; every Name( of the keyword table is seen as a function.
  const grammarJson = JSON.parse(fs.readFileSync(grammarPath, 'utf8'));
  const fnMatch = new RegExp(grammarJson.repository.function.match.replace('(?i:', '(?:'), 'i');
  let files = 0, calls = 0;
  for (const name of fs.readdirSync(exampleDir).filter((f) => f.endsWith('.kor')).sort()) {
    const r = tokenizeLines(grammar, fs.readFileSync(path.join(exampleDir, name), 'utf8'));
    files++;
    r.lines.forEach((line, n) => {
      if (/^\s*;/.test(line) && !r.tokens[n].every((t) => !t.text.trim() ||
          t.scopes.includes('comment.line.semicolon.kor'))) {
        console.log(`FAIL ${name}:${n + 1}: a comment line not coloured as one`); fails++;
      }
      for (const t of r.tokens[n]) {
        if (t.scopes.some((s) => s.startsWith('string') || s.startsWith('comment'))) continue;
        const m = /^[A-Za-z]\w*$/.test(t.text) && fnMatch.exec(t.text);
        if (m && m[0].length === t.text.length) {
          calls++;
          if (!t.scopes.includes('support.function.builtin.kor')) {
            console.log(`FAIL ${name}:${n + 1}: ${t.text} not seen as a built-in function`); fails++;
          }
        }
      }
    });
  }
  console.log(`grammar: ${expected.length} sample tokens, ${files} examples (${calls} function names), ${fails} failures`);
  process.exit(fails ? 1 : 0);
}

main().catch((e) => { console.log('FAIL ' + (e.stack || e)); process.exit(1); });
