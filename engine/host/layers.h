// Assembling the engine: the layers above the statement runner (function
// families, dialogs) registered in the hook tables of the layers below.
#pragma once
#if !defined(KOR_ENTRY_LAYER)
#error "host/ headers belong to the entry points; lower layers reach them through hook tables"
#endif

// Registers every family and hook; repeated calls change nothing.
void engine_register_layers();
