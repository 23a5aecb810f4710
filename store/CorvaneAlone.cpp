// libCorvaneAlone.so: the store built from corvane_store, exporting only the
// CORVANE_ functions (everything else stays hidden); the exports arrive with
// the exported interface.
