#!/usr/bin/env bash
# The grammar test: installs the TextMate tokenizer from npm into the build
# folder (once; the versions are pinned in package-lock.json) and tokenizes
# the sample and the example scripts. Without node or the npm registry it
# skips (exit 77) and says why.
#   run.sh WORK-DIR SOURCE-DIR
set -u
work="$1" src="$2"
here="$src/editors/vscode/test"
skip() { echo "SKIP: $*"; exit 77; }
command -v node >/dev/null 2>&1 || skip "node is not installed (bootstrap.sh installs nodejs)"
command -v npm >/dev/null 2>&1 || skip "npm is not installed (bootstrap.sh installs npm)"
mkdir -p "$work"
cp "$here/package.json" "$here/package-lock.json" "$work/"
if ! cmp -s "$here/package-lock.json" "$work/node_modules/.installed-lock" 2>/dev/null; then
    (cd "$work" && timeout 300 npm ci --no-audit --no-fund --loglevel=error >npm.log 2>&1) ||
        skip "npm could not install vscode-textmate and vscode-oniguruma (no registry?): $(tail -3 "$work/npm.log")"
    cp "$here/package-lock.json" "$work/node_modules/.installed-lock"
fi
cd "$work" && NODE_PATH="$work/node_modules" node "$here/tokenize.js" "$src/editors/vscode/syntaxes/kor.tmLanguage.json" \
    "$here/sample.kor" "$src/examples"
