// The reference the fuzzer holds the reading unit to, stated again from the
// reading rules rather than from the code: what each line says
// (`classe`, regular expressions over its 7-bit text, grammaire.cpp), and
// the readings the rules allow after what the device did (`Modele`, told of
// every status query, byte, loss and open as it happens, modele.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "appareil.h"

// --- What one line says ---

// Longest line held; a longer one is unreadable.
constexpr std::size_t lignelimite = 64;

enum class Classe : std::uint8_t {
    pesee,       // 1. weight in grams: the reading becomes `grammes`
    autreunite,  // 2. weight in another unit: no mass
    sansmasse,   // 3. overload, underload or error: no mass
    horsmasse,   // 4. not about the mass: nothing changes
    illisible,   // 5. unreadable: no mass
};

struct Classement {
    Classe classe;
    double grammes;
};
bool operator==(const Classement& a, const Classement& b);

// What a line says: one class, or more where the rules leave its reading
// open (the case of "Wt", blanks within a status, a legend after "OLkg").
// `octets`: its bytes as they came, without its end; only the first
// `lignelimite` + 1 of `longueur` when it is longer.
using Classements = std::vector<Classement>;
Classements classes(const std::string& octets, std::size_t longueur);
const char* nomclasse(Classe c);

// --- The rules on time (ms, unsigned tick differences) ---

namespace regles {
// Three weight lines, each within `cadence` of the one before: the
// balance streams.
constexpr std::uint32_t cadence = 1000;
constexpr unsigned continu = 3;
// A streaming balance without a line for longer than this is silent.
constexpr std::uint32_t silence = 3000;
// The longest line's time, 66 characters at the fuzzer's 9600 8N1 (10 bits
// each), rounded up: idle this long after an open, the balance sends whole
// lines.
constexpr std::uint32_t ligne = 69;
}  // namespace regles

// One reading the rules allow, with all that decides the next ones.
struct Etat {
    // The reading: no mass, or a mass in grams.
    bool masse = false;
    double grammes = 0.0;
    // The line being collected (its first `lignelimite` + 1 bytes), or the
    // rest of a line whose start may have been lost, skipped to its end.
    std::string ligne;
    std::size_t longueur = 0;
    bool saute = true;
    // No byte has come since the port opened at `ouverture`.
    bool attente = false;
    std::uint32_t ouverture = 0;
    // The latest drain that brought a complete line or suspect bytes.
    bool lignes = false;
    std::uint32_t derniereligne = 0;
    // The latest drain that read a weight line, and weight lines in a row.
    bool pesees = false;
    std::uint32_t dernierepesee = 0;
    unsigned serie = 0;
    // Weight lines read by the drain under way.
    unsigned peseesvidange = 0;

    bool operator==(const Etat& e) const;
    std::string decrit() const;
};

class Modele final : public appareil::Temoin {
public:
    // The library loads at `instant`; the port's first open attempt follows.
    void charge(std::uint32_t instant);
    // A drain begins at `instant` on the device's clock.
    void debut(std::uint32_t instant);
    // It ended at `instant` with the port `ouvert`: the rules on time.
    void fin(std::uint32_t instant, bool ouvert);

    const std::vector<Etat>& etats() const { return etats_; }
    // Keeps the states that agree with what was seen; false if none does.
    template <class F>
    bool retient(F accord)
    {
        std::vector<Etat> r;
        for (const auto& e : etats_)
            if (accord(e))
                r.push_back(e);
        if (r.empty())
            return false;
        etats_.swap(r);
        return true;
    }
    // What the drain did, as the model saw it.
    const std::string& recit() const { return recit_; }

    void requete(std::uint32_t erreurs, std::uint32_t attente, std::uint32_t fantomes) override;
    void panne() override;
    void ouverture() override;
    void livre(std::uint8_t octet) override;

private:
    template <class F>
    void chacun(F f);
    template <class F>
    void peutetre(F f);
    static void ajoute(std::vector<Etat>& v, Etat&& e);
    // Each state once.
    void unifie();
    void note(const std::string& s);
    void noteligne(const Etat& e);

    std::vector<Etat> etats_;
    std::uint32_t debut_ = 0;
    // Bytes the serial unit still holds suspect: those counted at the
    // latest query with a receive error, less those delivered since.
    std::uint64_t suspects_ = 0;
    // What the drain under way brought.
    bool octets_ = false;       // bytes
    bool octetsavant_ = false;  // bytes before its last read
    bool finligne_ = false;     // a line end
    bool suspectsvus_ = false;  // suspect bytes
    bool blocsuspect_ = false;  // a suspect block, perhaps empty
    bool compte_ = false;       // a status query counted bytes, phantoms perhaps
    std::string recit_;
};
