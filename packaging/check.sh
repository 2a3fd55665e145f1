#!/usr/bin/env bash
# Filled in by its own change.
echo "packaging/check.sh: nothing to do yet"
