#!/usr/bin/env bash
# lumitravex-report turns a probe export into the Markdown report: the frame and fallback verdict of an
# empty export, the software-encoding verdict first for a plan made without a hardware encoder, unreadable
# lines counted on standard error, and exit status 2 for a missing file. Usage: report_tool.sh <build>/bin
set -uo pipefail
bin=${1:?usage: report_tool.sh <bin directory>}
. "$(dirname "$0")/lib/common.bash"
report="$bin/lumitravex-report"

# An empty export: the frame with only this machine's label, the fallback verdict, and the sections that
# have something to show (the video heading) in their order.
: >"$work/empty.jsonl"
"$report" --in "$work/empty.jsonl" --name Studio >"$work/empty.out" 2>"$work/empty.err" || fail "empty export: exit $?"
expected=$'# Rapport\n\n- Durée enregistrée : 0 s · sources : Studio (cet ordinateur)\n\n## Diagnostic automatique\n\n- Rien d’anormal détecté (ou pas assez de données : lancez une session).\n\n## Vidéo'
[ "$(cat "$work/empty.out")" = "$expected" ] || fail "empty export: unexpected report"
[ -s "$work/empty.err" ] && fail "empty export: unexpected standard error"

# Without --name, this computer's name labels the local source.
"$report" --in "$work/empty.jsonl" >"$work/named.out" 2>"$work/named.err" || fail "default name: exit $?"
grep -q '^- Durée enregistrée : 0 s · sources : .* (cet ordinateur)$' "$work/named.out" || fail "default name: no local label"

# One local plan without a hardware encoder, with a bad line and a blank line around it.
cat >"$work/plan.jsonl" <<'JSON'
{"cat":"stream","name":"plan","s":{"codec":"H.264"},"src":"local","t":4.5,"v":{"fps":30,"hw":0}}
not json

{"m":{"cap.ok":[1,30,30,30]},"src":"local","t":4}
JSON
"$report" --in "$work/plan.jsonl" --name Studio --title "Rapport de test" --context "Version 1" --context "Linux" \
  >"$work/plan.out" 2>"$work/plan.err" || fail "plan export: exit $?"
[ "$(sed -n 1p "$work/plan.out")" = "# Rapport de test" ] || fail "plan export: title"
[ "$(sed -n 3,4p "$work/plan.out")" = $'- Version 1\n- Linux' ] || fail "plan export: context lines"
grep -qx -- '- Durée enregistrée : 5 s · sources : Studio (cet ordinateur)' "$work/plan.out" || fail "plan export: duration"
first=$(grep -A2 -x '## Diagnostic automatique' "$work/plan.out" | sed -n 3p)
[ "$first" = "- ⚠️ Encodage **logiciel** (pas d’encodeur matériel) : coûteux en processeur, fréquence d’images limitée." ] ||
  fail "plan export: first verdict is '$first'"
grep -q 'skipped 1 unreadable line' "$work/plan.err" || fail "plan export: the bad line was not counted"
"$report" --in "$work/plan.jsonl" --name Studio --duration 125 2>/dev/null |
  grep -qx -- '- Durée enregistrée : 2 min 5 s · sources : Studio (cet ordinateur)' || fail "--duration not used"

# A missing file and wrong arguments are clear errors with exit status 2.
"$report" --in "$work/missing.jsonl" >"$work/missing.out" 2>"$work/missing.err"
status=$?
[ "$status" -eq 2 ] || fail "missing file: exit $status"
grep -q 'cannot open' "$work/missing.err" || fail "missing file: no error text"
"$report" >/dev/null 2>&1
[ $? -eq 2 ] || fail "no --in: wrong exit status"
"$report" --in "$work/empty.jsonl" --duration -1 >/dev/null 2>&1
[ $? -eq 2 ] || fail "negative duration: wrong exit status"
echo "report tool: ok"
