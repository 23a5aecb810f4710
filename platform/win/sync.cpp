// Implemented with the waitable-object core.
