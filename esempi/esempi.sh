#!/usr/bin/env bash
# Runs each program on the examples of this folder and checks it. Each run is
# shown as it would be typed from here, with what it prints and its exit
# status, and then compared with its .atteso file, which holds the output it
# must give; the status must be the one listed below as well.
#
#   esempi.sh             the programs found on PATH (installed ones)
#   esempi.sh CARTELLA    the programs in CARTELLA first (a build's bin/)
#
# Exits 0 when every run gives its output and status, 1 when one does not,
# 2 on a wrong argument. Reads no standard input and writes no file here.
set -u

if [ $# -gt 1 ] || { [ $# -eq 1 ] && [ ! -d "$1" ]; }; then
  echo "uso: $(basename "$0") [CARTELLA_DEI_PROGRAMMI]" >&2
  exit 2
fi
if [ $# -eq 1 ]; then
  PATH="$(cd "$1" && pwd):$PATH"
fi
# The command lines name the example files as seen from here.
cd "$(dirname "$0")" || exit 1

out=$(mktemp)
trap 'rm -f "$out"' EXIT
errori=0

# prova ATTESO STATO COMANDO: runs the command line, shows it, compares it.
prova() {
  local atteso=$1 stato=$2 comando=$3 programma=${3%% *} uscita=0
  printf '\n$ %s\n' "$comando"
  if ! command -v "$programma" >/dev/null; then
    echo "ERRORE: $programma non trovato (PATH=$PATH)"
    errori=$((errori + 1))
    return
  fi
  bash -c "$comando" </dev/null >"$out" || uscita=$?
  cat "$out"
  printf '(stato di uscita: %d)\n' "$uscita"
  if ! cmp -s "$atteso" "$out"; then
    echo "ERRORE: l'output differisce da $atteso (- atteso, + ottenuto):"
    diff -u "$atteso" "$out" | tail -n +3
    errori=$((errori + 1))
  fi
  if [ "$uscita" -ne "$stato" ]; then
    echo "ERRORE: stato di uscita $uscita invece di $stato"
    errori=$((errori + 1))
  fi
}

prova cifre.atteso 0 'cifre 2024-01-06'
prova cifre-caffe.atteso 0 'cifre "caffè 42"'
prova cifre-senza-argomento.atteso 1 'cifre'
prova andamento.atteso 0 'andamento'
prova testo.atteso 0 'indicerighe testo.txt < richieste.txt'
prova sessione.atteso 0 'prepagata < sessione.txt'
prova numeri.atteso 0 'cancellazioni numeri.txt'

echo
if [ "$errori" -gt 0 ]; then
  echo "esempi: $errori controlli non riusciti"
  exit 1
fi
echo "esempi: tutti come atteso"
