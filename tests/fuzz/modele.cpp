// The readings the rules allow, forward over what the device did: each
// status query, byte delivered, loss and open as it happens, then the rules
// on time at the drain's end. Where the rules leave a choice open, both
// states are kept, and what the mass channels show narrows them.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "modele.h"
#include "serial/kernel32_api.h"

namespace {

// Receive errors: the bytes counted with them are suspect.
constexpr std::uint32_t reception =
    CE_RXOVER | CE_OVERRUN | CE_RXPARITY | CE_FRAME | CE_BREAK | CE_IOE;

// A line ends at LF or CR in the low 7 bits, parity bit or not.
bool finligne(std::uint8_t o)
{
    return (o & 0x7f) == 10 || (o & 0x7f) == 13;
}

void sansmasse(Etat& e)
{
    e.masse = false;
    e.grammes = 0.0;
}

// The line in progress is not read, nor the rest of it up to a line end.
void perdligne(Etat& e)
{
    e.saute = true;
    e.ligne.clear();
    e.longueur = 0;
}

void oublieouverture(Etat& e)
{
    e.attente = false;
    e.ouverture = 0;
}

// The times of lines and weight lines, as if none had come.
void oublielignes(Etat& e)
{
    e.lignes = e.pesees = false;
    e.derniereligne = e.dernierepesee = 0;
    e.serie = 0;
}

// A complete line, in the order the lines came.
void lit(Etat& e, const Classement& c)
{
    switch (c.classe) {
    case Classe::pesee:
        e.masse = true;
        e.grammes = c.grammes;
        ++e.peseesvidange;
        break;
    case Classe::autreunite:
    case Classe::sansmasse:
    case Classe::illisible:
        sansmasse(e);
        break;
    case Classe::horsmasse:
        break;
    }
}

// Ready for the next line, read whole.
void videligne(Etat& e)
{
    e.saute = false;
    e.ligne.clear();
    e.longueur = 0;
}

void ajoutoctet(Etat& e, std::uint8_t o)
{
    if (e.saute)
        return;
    if (e.ligne.size() <= lignelimite)
        e.ligne += static_cast<char>(o);
    ++e.longueur;
}

// Drains that read weight lines: three in a row, each within `regles::cadence`
// of the one before, and the balance streams; lines of one drain are 0 ms
// apart.
void cadence(Etat& e, std::uint32_t t)
{
    if (e.peseesvidange == 0)
        return;
    const bool suite = e.pesees && t - e.dernierepesee <= regles::cadence;
    e.serie = std::min(regles::continu, (suite ? e.serie : 0) + e.peseesvidange);
    e.pesees = true;
    e.dernierepesee = t;
    e.peseesvidange = 0;
}

// A streaming balance that brought no line for longer than `regles::silence`.
bool silencieuse(const Etat& e, std::uint32_t t)
{
    return e.serie >= regles::continu && e.lignes && t - e.derniereligne > regles::silence;
}

// Silence: no mass, the line in progress goes, and streaming is learnt
// again.
void silence(Etat& e)
{
    sansmasse(e);
    perdligne(e);
    e.serie = 0;
    e.pesees = false;
    e.dernierepesee = 0;
}

// Idle since the open for the longest line's time: the next line is whole.
bool inactive(const Etat& e, std::uint32_t t, bool ouvert)
{
    return ouvert && e.attente && t - e.ouverture >= regles::ligne;
}

std::string texte(const std::string& octets)
{
    std::string r;
    for (const char c : octets) {
        const auto o = static_cast<unsigned char>(c);
        if (o >= 32 && o < 127 && o != '\\' && o != '"') {
            r += c;
        } else {
            char t[8];
            std::snprintf(t, sizeof t, "\\x%02x", o);
            r += t;
        }
    }
    return r;
}

}  // namespace

bool Etat::operator==(const Etat& e) const
{
    return masse == e.masse && std::memcmp(&grammes, &e.grammes, sizeof grammes) == 0 &&
           ligne == e.ligne && longueur == e.longueur && saute == e.saute && attente == e.attente &&
           ouverture == e.ouverture && lignes == e.lignes && derniereligne == e.derniereligne &&
           pesees == e.pesees && dernierepesee == e.dernierepesee && serie == e.serie &&
           peseesvidange == e.peseesvidange;
}

std::string Etat::decrit() const
{
    char t[256];
    char m[32] = "no mass (-777)";
    if (masse)
        std::snprintf(m, sizeof m, "%.17g", grammes);
    std::snprintf(t, sizeof t, "%s; %s; %u weight lines in a row%s", m,
                  saute ? "skipping to a line end" : "line in progress", serie,
                  attente ? "; nothing came since the open" : "");
    std::string r = t;
    if (!saute && longueur > 0)
        r += "; \"" + texte(ligne) + "\"";
    if (lignes)
        r += "; last line at " + std::to_string(derniereligne);
    if (pesees)
        r += "; last weight line at " + std::to_string(dernierepesee);
    if (attente)
        r += "; opened at " + std::to_string(ouverture);
    return r;
}

void Modele::ajoute(std::vector<Etat>& v, Etat&& e)
{
    if (std::find(v.begin(), v.end(), e) == v.end())
        v.push_back(std::move(e));
}

void Modele::unifie()
{
    std::vector<Etat> r;
    r.reserve(etats_.size());
    for (auto& e : etats_)
        ajoute(r, std::move(e));
    etats_.swap(r);
}

template <class F>
void Modele::chacun(F f)
{
    for (auto& e : etats_)
        f(e);
    unifie();
}

// A choice the rules leave open: each state as it is, and changed by `f`.
template <class F>
void Modele::peutetre(F f)
{
    const std::size_t n = etats_.size();
    for (std::size_t i = 0; i < n; ++i) {
        Etat c = etats_[i];
        f(c);
        etats_.push_back(std::move(c));
    }
    unifie();
}

void Modele::note(const std::string& s)
{
    recit_ += "  " + s + "\n";
}

void Modele::charge(std::uint32_t instant)
{
    // Nothing read yet; the port not open.
    etats_.assign(1, Etat{});
    suspects_ = 0;
    debut(instant);
}

void Modele::debut(std::uint32_t instant)
{
    debut_ = instant;
    octets_ = octetsavant_ = finligne_ = suspectsvus_ = blocsuspect_ = compte_ = false;
    recit_.clear();
}

void Modele::requete(std::uint32_t erreurs, std::uint32_t attente, std::uint32_t fantomes)
{
    const std::uint64_t compte = std::uint64_t{attente} + fantomes;
    octetsavant_ = octets_;
    compte_ = compte_ || compte > 0;
    // A receive error makes the bytes counted with it suspect, phantoms
    // included; a read stops at the last of them.
    const bool erreur = (erreurs & reception) != 0;
    if (erreur)
        suspects_ = compte;
    const bool suspect = erreur || (suspects_ > 0 && compte > 0);
    char t[128];
    std::snprintf(t, sizeof t, "status query: flags 0x%x, %u bytes and %u phantoms counted%s",
                  erreurs, attente, fantomes, suspect ? ": a suspect block" : "");
    note(t);
    if (!suspect)
        return;
    // No mass; the line in progress is spoiled, and the rest of it.
    blocsuspect_ = true;
    chacun([](Etat& e) {
        sansmasse(e);
        perdligne(e);
    });
    // Whether the first line after an open may still be read whole after a
    // suspect block that brought no byte, the rules leave open.
    peutetre(oublieouverture);
}

void Modele::panne()
{
    octetsavant_ = octets_;
    note("the port is lost or closed");
    chacun([](Etat& e) {
        sansmasse(e);
        perdligne(e);
        oublieouverture(e);
    });
}

void Modele::ouverture()
{
    // A new queue: nothing suspect in it. Nothing read yet, and the port
    // may have opened in the middle of a line.
    suspects_ = 0;
    note("the port opens");
    chacun([&](Etat& e) {
        sansmasse(e);
        perdligne(e);
        e.attente = true;
        e.ouverture = debut_;
    });
    // Whether an open makes streaming be learnt again, the rules do not say.
    peutetre(oublielignes);
}

void Modele::livre(std::uint8_t o)
{
    const bool suspect = suspects_ > 0;
    if (suspect)
        --suspects_;
    octets_ = true;
    suspectsvus_ = suspectsvus_ || suspect;
    const bool fin = finligne(o);
    finligne_ = finligne_ || fin;
    if (fin && !suspect)
        noteligne(etats_.front());
    std::vector<Etat> r;
    for (auto& e : etats_) {
        oublieouverture(e);
        if (suspect) {
            perdligne(e);
        } else if (!fin) {
            ajoutoctet(e, o);
        } else if (e.saute) {
            // The rest of a line whose start may have been lost: not read.
            videligne(e);
        } else {
            const Classements c = classes(e.ligne, e.longueur);
            for (std::size_t i = 1; i < c.size(); ++i) {
                Etat l = e;
                lit(l, c[i]);
                videligne(l);
                r.push_back(std::move(l));
            }
            lit(e, c.front());
            videligne(e);
        }
    }
    for (auto& e : r)
        etats_.push_back(std::move(e));
    if (etats_.size() > 1)
        unifie();
}

void Modele::noteligne(const Etat& e)
{
    if (e.saute) {
        note("line end: the rest of a line, not read");
        return;
    }
    std::string c;
    for (const auto& l : classes(e.ligne, e.longueur))
        c += (c.empty() ? "" : " or ") + std::string(nomclasse(l.classe));
    note("line \"" + texte(e.ligne) + "\" (" + std::to_string(e.longueur) + " bytes): " + c);
}

void Modele::fin(std::uint32_t instant, bool ouvert)
{
    // The drain's time: when bytes first came, else its end. The clock
    // moves within a drain only while a short read, its last, waits.
    const std::uint32_t t = octets_ && octetsavant_ ? debut_ : instant;
    note("time of the drain: " + std::to_string(t));
    const auto marque = [t](Etat& e) {
        e.lignes = true;
        e.derniereligne = t;
    };
    // A line or suspect bytes came. A suspect block that brought none may
    // count as such or not.
    if (finligne_ || suspectsvus_)
        chacun(marque);
    else if (blocsuspect_)
        peutetre(marque);
    chacun([t](Etat& e) { cadence(e, t); });
    // Silence. Whether the idle rule may still make the next line whole
    // after it, the rules leave open, as after a suspect block.
    if (std::any_of(etats_.begin(), etats_.end(), [t](const Etat& e) { return silencieuse(e, t); }))
        note("a streaming balance fell silent");
    const std::size_t n = etats_.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (silencieuse(etats_[i], t)) {
            silence(etats_[i]);
            Etat c = etats_[i];
            oublieouverture(c);
            etats_.push_back(std::move(c));
        }
    }
    unifie();
    // Nothing waiting, idle since the open: the next line is whole. Counted
    // phantoms are bytes waiting or not.
    if (compte_)
        peutetre([&](Etat& e) {
            if (inactive(e, t, ouvert))
                videligne(e);
        });
    else
        chacun([&](Etat& e) {
            if (inactive(e, t, ouvert))
                videligne(e);
        });
}
