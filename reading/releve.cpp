#include "reading/releve.h"

#include "reading/conversion.h"

bool applique(releve& r, const analyse& a)
{
    switch (a.sorte) {
    case genre::pesee: {
        double valeur;
        if (convertit(a.nombre, a.longueurnombre, valeur)) {
            r.mesure = valeur;
            r.sansmasse = absence::aucune;
        } else {
            // The grammar passed it, so this cannot happen; if it did, it
            // is unreadable.
            r.sansmasse = absence::illisible;
        }
        return true;
    }
    case genre::autreunite:
        r.sansmasse = absence::unite;
        return true;
    case genre::sansmasse:
        r.sansmasse = absence::balance;
        return true;
    case genre::illisible:
        r.sansmasse = absence::illisible;
        return true;
    case genre::horsmasse:
        break;
    }
    return false;
}

void retire(releve& r, absence pourquoi)
{
    r.sansmasse = pourquoi;
}
