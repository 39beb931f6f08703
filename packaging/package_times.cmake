# Read by CPack before it packs: every time in the package, of its files and
# of its control members, is the newest changelog entry's, whatever tree and
# whatever clock build it and whatever SOURCE_DATE_EPOCH the shell holds.
set(ENV{SOURCE_DATE_EPOCH} "${CPACK_ZP_BULL_SOURCE_DATE_EPOCH}")
