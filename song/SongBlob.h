#pragma once
// The song compiled into the player (generated at build time from the configured blob file).
extern const unsigned char songBlob[];
extern const unsigned long songBlobSize;
