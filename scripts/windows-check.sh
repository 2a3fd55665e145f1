#!/usr/bin/env bash
# Filled in by its own change.
echo "scripts/windows-check.sh: nothing to do yet"
