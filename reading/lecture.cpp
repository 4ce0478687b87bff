#include "reading/lecture.h"

#include "reading/evenements.h"

#include <atomic>
#include <cstring>

#include "serial/ucommw32.h"

namespace {

// Changed only by the thread that holds the drain. Until the first drain
// sees the port's open, the first bytes may be the end of a line.
etatlecture etat{{{}, 0, false, true}, releveinitial, {}, 0};

// Taken by the thread that drains; another finds it held and answers the
// reading as it stands rather than wait or splice its bytes into the line.
std::atomic_flag vidangeencours = ATOMIC_FLAG_INIT;

// What the mass channels read: a double's bits, or `aucunemasse`. One
// 64-bit word, so that a reader on another thread never sees half of it.
constexpr std::uint64_t aucunemasse = 0x7FF8000000000777;  // a NaN no conversion yields
alignas(8) std::uint64_t publiee = aucunemasse;

void publie()
{
    std::uint64_t bits = aucunemasse;
    double g;
    if (masse(etat.lu, g))
        std::memcpy(&bits, &g, sizeof bits);
    __atomic_store_n(&publiee, bits, __ATOMIC_RELEASE);
}

// The lines of a clean block, newest first: the newest line that decides
// the reading makes every older line moot, so those are not read, but to
// count up to `compte` weight lines, to learn whether the balance streams.
void prendbloc(const octet* debut, const octet* fin, sondage& s, std::uint8_t compte)
{
    collecte& encours = etat.ligne;
    if (encours.resynchro) {
        const octet* f = premierefin(debut, fin);
        if (f == nullptr)
            return;
        videligne(encours);
        s.lignes = true;
        debut = f + 1;
    }
    const octet* derniere = dernierefin(debut, fin);
    if (derniere == nullptr) {
        ajoute(encours, debut, fin);
        return;
    }
    s.lignes = true;
    bool decide = false;
    // The latest line read in place: a streaming balance repeats itself,
    // and the same bytes say the same.
    const octet* vue = nullptr;
    std::size_t nvue = 0;
    genre sortevue = genre::horsmasse;
    for (const octet* finl = derniere;;) {
        const octet* f = dernierefin(debut, finl);
        genre sorte;
        if (f == nullptr && (encours.longueur > 0 || encours.debordee)) {
            // The oldest line of the block ends the one collected so far.
            ajoute(encours, debut, finl);
            analyse a;
            analyseligne(encours.texte, longueuralire(encours), a);
            sorte = a.sorte;
            decide = decide || applique(etat.lu, a);
        } else {
            // Whole in the block: read where it lies.
            const octet* l = f != nullptr ? f + 1 : debut;
            const auto n = static_cast<std::size_t>(finl - l);
            if (n > 0 && n == nvue && std::memcmp(l, vue, n) == 0) {
                // Said already, and decided already if it decides.
                sorte = sortevue;
            } else {
                analyse a;
                analyseligne(reinterpret_cast<const char*>(l), n, a);
                sorte = a.sorte;
                decide = decide || applique(etat.lu, a);
                if (n > 0) {
                    vue = l;
                    nvue = n;
                    sortevue = sorte;
                }
            }
        }
        if (sorte == genre::pesee)
            comptepesee(s);
        if (f == nullptr || (decide && s.pesees >= compte))
            break;
        finl = f;
    }
    videligne(encours);
    ajoute(encours, derniere + 1, fin);
}

void vidange()
{
    if (!portouvert()) {
        coupe(etat.ligne, etat.lu);
        if (!rouvrecom())
            return;
    }
    if (ouvertures() != etat.ouvertures) {
        etat.ouvertures = ouvertures();
        nouvellepoignee(etat.ligne, etat.temps);
    }
    sondage s{};
    // Taken once, when bytes first come or at the end if a rule needs it.
    bool date = false;
    std::uint32_t maintenant = 0;
    for (bool fini = false; !fini;) {
        const bloc b = litbloc();
        fini = b.dernier;
        if (b.nombre > 0 && !date) {
            maintenant = instant();
            date = true;
        }
        s.octets = s.octets || b.nombre > 0;
        switch (b.etat) {
        case verdict::perdu:
            coupe(etat.ligne, etat.lu);
            return;
        case verdict::suspect:
            gache(etat.ligne, etat.lu, s);
            break;
        case verdict::propre:
            if (b.nombre > 0)
                prendbloc(b.octets, b.octets + b.nombre, s, acompter(etat.temps, maintenant));
            break;
        }
    }
    if (!besoindutemps(etat.temps, s))
        return;
    if (!date)
        maintenant = instant();
    echoit(echeancede(etat.temps, s, maintenant), etat.ligne, etat.lu);
}

}  // namespace

void lecture()
{
    if (vidangeencours.test_and_set(std::memory_order_acquire))
        return;
    vidange();
    publie();
    vidangeencours.clear(std::memory_order_release);
}

bool masse(double& grammes)
{
    const std::uint64_t bits = __atomic_load_n(&publiee, __ATOMIC_ACQUIRE);
    if (bits == aucunemasse)
        return false;
    std::memcpy(&grammes, &bits, sizeof grammes);
    return true;
}

const etatlecture& etatdelecture()
{
    return etat;
}

void reinitialiselecture()
{
    recommence(etat.ligne);
    etat.lu = releveinitial;
    etat.temps = cadence{};
    etat.ouvertures = 0;
    publie();
}
