// SDT_* exports.
