#!/usr/bin/env bash
# Stands in for objdump in check_imports_test.sh: "-p FILE" prints FILE, a saved objdump listing.
[[ $1 == -p ]] && exec cat "$2"
exit 2
