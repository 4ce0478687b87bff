#include "reading/cadence.h"

void ouverte(cadence& c, std::uint32_t instant, std::uint32_t ligne)
{
    c = cadence{};
    c.ouverture = instant;
    c.ligne = ligne;
    c.attente = true;
}

echeance echeancede(cadence& c, const sondage& p, std::uint32_t maintenant)
{
    // Tick differences are unsigned: right across the counter's wrap.
    if (c.attente) {
        if (p.octets) {
            // Whether they end a line begun before the open cannot be told.
            c.attente = false;
        } else if (maintenant - c.ouverture >= c.ligne) {
            // A line in progress at the open would have ended by now.
            c.attente = false;
            return echeance::premiereentiere;
        }
    }
    if (p.lignes) {
        c.lignes = true;
        c.derniereligne = maintenant;
    }
    if (p.pesees > 0) {
        // A poll's weight lines go on the series if they came soon enough
        // after the last one; later, they start it again: a balance that
        // prints on demand does not stream, whatever it did before.
        const bool suite = c.pesees && maintenant - c.dernierepesee <= cadencecontinue;
        const unsigned serie = (suite ? c.serie : 0u) + p.pesees;
        c.serie = static_cast<std::uint8_t>(serie < peseesencontinu ? serie : peseesencontinu);
        c.pesees = true;
        c.dernierepesee = maintenant;
    }
    if (!p.lignes && continu(c) && c.lignes && maintenant - c.derniereligne > silencemax) {
        c.serie = 0;
        c.pesees = false;
        return echeance::silence;
    }
    return echeance::rien;
}
