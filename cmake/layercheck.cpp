// The program of a layer check: the linker is given one layer's library
// whole and the layers below it, so any symbol the layer takes from a layer
// above it stays undefined and the link fails.
int main() { return 0; }
