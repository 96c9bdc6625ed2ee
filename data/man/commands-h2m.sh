#!/usr/bin/env bash
# Writes the COMMANDS section of imgmgr(1) for help2man: each command's own --help text,
# as the installed tool prints it. Usage: commands-h2m.sh TOOL OUTPUT
set -euo pipefail
tool=$1
out=$2
# Run by its plain name, so that the usage lines read "imgmgr ...".
export PATH="$(dirname "$(realpath "$tool")"):$PATH"
name=$(basename "$tool")
roff() { sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"; }
{
  echo "[COMMANDS]"
  for command in $("$name" --help | sed -n '/^Subcommands:/,$ s/^  \([a-z][a-z0-9-]*\) .*/\1/p'); do
    echo ".SS \"$name $command\""
    echo ".nf"
    "$name" "$command" --help | roff
    echo ".fi"
  done
} >"$out.tmp"
mv "$out.tmp" "$out"
