// Nothing of its own: the closure check links one engine layer into a DLL
// with only the layers below it, so that every symbol it uses must be found
// there.
