// The DLL's reading of the balance: one drain of the port per request for
// a mass, the newest thing the balance said of the mass deciding.
#pragma once

#include "reading/cadence.h"
#include "reading/ligne.h"
#include "reading/releve.h"

struct etatlecture {
    collecte ligne;  // the line in progress
    releve lu;
    cadence temps;
    std::uint32_t ouvertures;  // of the serial unit, when last seen
};

// Drains the port (opening it again if it was lost). Returns at once when
// nothing is waiting, or when another thread is draining.
void lecture();

// The reading as the mass channels give it, safe to call from any thread:
// false while there is no mass to give.
bool masse(double& grammes);

// What the drains have left, for tests; read it only between drains.
const etatlecture& etatdelecture();
// Back to the state at load; for tests.
void reinitialiselecture();
