# Read by cpack before it makes each package (CPACK_PROJECT_CONFIG_FILE). CPack's DEB and
# ZIP generators give every member, and the .deb's compressed parts their headers,
# SOURCE_DATE_EPOCH as their time when it is set, in place of the time of packing.
set(ENV{SOURCE_DATE_EPOCH} "${CPACK_QUENLOW_SOURCE_DATE_EPOCH}")
