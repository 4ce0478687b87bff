#include "reading/evenements.h"

#include "serial/ucommw32.h"

void nouvellepoignee(collecte& ligne, cadence& temps)
{
    recommence(ligne);
    // The longest line: its characters and its line ends.
    ouverte(temps, instantouverture(), duree(lignemax + 2));
}

void coupe(collecte& ligne, releve& lu)
{
    retire(lu, absence::port);
    recommence(ligne);
}

void gache(collecte& ligne, releve& lu, sondage& s)
{
    recommence(ligne);
    retire(lu, absence::illisible);
    // Spoiled bytes still show the balance is sending.
    s.lignes = true;
}

void echoit(echeance e, collecte& ligne, releve& lu)
{
    switch (e) {
    case echeance::silence:
        retire(lu, absence::silence);
        recommence(ligne);
        break;
    case echeance::premiereentiere:
        ligne.resynchro = false;
        break;
    case echeance::rien:
        break;
    }
}
