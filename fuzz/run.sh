#!/usr/bin/env bash
# Filled in by its own change.
echo "fuzz/run.sh: nothing to do yet"
