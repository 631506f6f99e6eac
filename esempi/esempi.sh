#!/usr/bin/env bash
# Runs each program that has been built on the examples of this folder. Each
# run is introduced by the command line it stands for, as typed from here.
set -u
bin=$1
cd "$(dirname "$0")"

mostra() { # the command line, then what it prints and its status
  printf '\n$ %s\n' "$1"
  PATH="$bin:$PATH" bash -c "$1"
  printf '(stato di uscita: %d)\n' "$?"
}

[ -x "$bin/cifre" ] && mostra 'cifre 2024-01-06' && mostra 'cifre "caffè 42"' && mostra 'cifre'
[ -x "$bin/andamento" ] && mostra 'andamento'
[ -x "$bin/indicerighe" ] && mostra 'indicerighe testo.txt < richieste.txt'
[ -x "$bin/prepagata" ] && mostra 'prepagata < sessione.txt'
[ -x "$bin/cancellazioni" ] && mostra 'cancellazioni numeri.txt'
exit 0
