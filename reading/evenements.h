// What the events that are not lines do to the reading and to the line in
// progress: the DLL's drain and the check tool follow the same.
#pragma once

#include "reading/cadence.h"
#include "reading/ligne.h"
#include "reading/releve.h"

// The serial unit opened a new handle: its first bytes may end a line
// begun before the open, and the rules on time start again.
void nouvellepoignee(collecte& ligne, cadence& temps);
// The port was lost, or is closed: the last mass may no longer be on the
// pan, and the line in progress is cut.
void coupe(collecte& ligne, releve& lu);
// Bytes the driver flagged with a receive error: they, and the line they
// belong to, could have been the mass.
void gache(collecte& ligne, releve& lu, sondage& s);
// What a rule on time decided.
void echoit(echeance e, collecte& ligne, releve& lu);
