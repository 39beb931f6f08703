#!/usr/bin/env bash
# Placeholder: filled in by its owner.
set -euo pipefail
