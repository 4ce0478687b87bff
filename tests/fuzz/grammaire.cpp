// What one line says, stated again from the reading rules: its bit 7, its
// blanks, and the five classes as regular expressions over its 7-bit text.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <unordered_map>

#include "modele.h"

bool operator==(const Classement& a, const Classement& b)
{
    return a.classe == b.classe && std::memcmp(&a.grammes, &b.grammes, sizeof a.grammes) == 0;
}

namespace {

// A word in any case: "[Nn][Ee][Tt]".
std::string ci(const std::string& mot)
{
    std::string r;
    for (const char c : mot) {
        if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
            r += '[';
            r += static_cast<char>(c & ~0x20);
            r += static_cast<char>(c | 0x20);
            r += ']';
        } else if (c == '.' || c == '/' || c == '%') {
            r += '\\';
            r += c;
        } else {
            r += c;
        }
    }
    return r;
}

// Any of the words, in any case.
std::string cis(std::initializer_list<const char*> mots)
{
    std::string r = "(?:";
    for (const char* m : mots)
        r += (r.size() > 3 ? "|" : "") + ci(m);
    return r + ')';
}

std::string ou(std::initializer_list<std::string> l)
{
    std::string r = "(?:";
    for (const auto& m : l)
        r += (r.size() > 3 ? "|" : "") + m;
    return r + ')';
}

// Where the rules can be read two ways, each reading has its grammar.
struct Variante {
    bool wtcasse;     // "Wt" in any case, or exactly so
    bool etatblancs;  // a status's three characters apart, or together
    bool legendeol;   // a legend after "OL" run into a unit ("OLkgGR"), or none
};

// The pieces of a weight line: [blanks] [fields] [sign] [blanks] number
// [blanks] [unit] [legend] [blanks]. Blanks are spaces here: the text is
// matched once every blank byte is one.
struct Pieces {
    explicit Pieces(Variante v)
        : v(v), wt(v.wtcasse ? "[Ww][Tt]" : "Wt"), blancs(v.etatblancs ? " *" : "")
    {
    }
    const Variante v;
    const std::string wt;
    const std::string blancs;
    const std::string sep = "[ ,:]+";
    // Stability, exactly two letters in any case.
    const std::string stabilite = cis({"ST", "US"});
    // Gross or net: G and N upper case alone; a word of 3 to 6 characters
    // ending in G/W or N/W ("ASNG/W").
    const std::string brutnet =
        ou({"G", "N",
            cis({"GS", "NT", "GROSS", "NET", "NETTO", "BRUT", "BRUTTO", "BRUTO", "NETO", "LORDO"}),
            "(?:[A-Za-z][A-Za-z./]{0,2})?[GgNn]/[Ww]"});
    const std::string etiquette = cis({"WEIGHT", "POIDS", "GEWICHT", "PESO", "COUNT", "PERCENT"});
    // "Wt" or "Wt." only right after a gross/net word.
    const std::string champ = ou({stabilite, brutnet + "(?:" + sep + wt + "\\.?)?", etiquette});
    const std::string nombre = "(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+|[0-9]+,[0-9]+)";
    // Letters, '.' and '/', or '%'.
    const std::string mot = "(?:[A-Za-z][A-Za-z./]*|%)";
    const std::string legende = "(?:GR|NT|GS)";
    // A unit word that does not end in a legend of its own ("kgGR").
    const std::string motlegende =
        "(?:%|(?![A-Za-z./]*[A-Za-z./](?:GR|NT|GS)(?![A-Za-z./]))[A-Za-z][A-Za-z./]*)";
    // A unit word, and one gross/net legend after it or run into it.
    const std::string unite = ou({mot, motlegende + " *" + legende});
    // g lower case only; kg and mg in any case.
    const std::string grammes = "(g|[Kk][Gg]|[Mm][Gg])";
    // The units "OL" may run into, g in lower case as everywhere.
    const std::string unitesol =
        ou({"g",
            cis({"kg", "mg", "lb", "lbs", "oz", "ozt", "dwt", "ct", "gn", "tl", "mom", "n", "pcs"}),
            "%"});
    // "OL", perhaps run into a unit, stands as a field too on a line that
    // says there is no mass.
    const std::string champol = ou({champ, "OL" + unitesol + "?"});

    // Fields, each followed by a separator, then perhaps a sign, run into
    // the last field or apart, blanks after it; captures the sign.
    std::string tete(const std::string& c) const
    {
        return " *(?:" + c + sep + ")*(?:(?:" + c + ")?([-+]) *)?";
    }
};

struct Grammaire {
    std::regex pesee, autreunite, olnombre, rangee, erreur, premiermot, etat, wt;

    explicit Grammaire(const Pieces& p)
    {
        const auto o = std::regex::optimize;
        // 1. The number, then g, kg or mg and perhaps a legend.
        pesee.assign(p.tete(p.champ) + "(" + p.nombre + ") *(?:" + p.grammes + "(?: *" + p.legende +
                         ")?)? *",
                     o);
        // 2. The same shape with any other unit word.
        autreunite.assign(p.tete(p.champ) + p.nombre + " *" + p.unite + " *", o);
        // 3. "OL", perhaps run into a unit of its list, as a word where a
        // field or the number would be: whatever follows it.
        const std::string legendeol = p.v.legendeol ? "(?:" + p.legende + ")?" : "";
        olnombre.assign(p.tete(p.champ) + "OL(?:" + p.unitesol + legendeol + ")?(?:[^A-Za-z./].*)?",
                        o);
        // 3. Overload or underload: a row where the number would be, or a
        // row of '-' run into the last field; then perhaps a unit, and one
        // gross/net legend unless the unit ends in one.
        const std::string rang = "(?:\\^{2,}|[-_]{2,})";
        const std::string apres = " *(?:" + p.unite + ")? *";
        rangee.assign(" *(?:" + p.champ + p.sep + ")*" +
                          ou({"(?:(?:" + p.champ + ")?[-+] *)?" + rang, p.champ + "-[-_]+"}) +
                          apres,
                      o);
        // 3. An error word after fields: ERR, ERROR or ERREUR, then blanks, '-' or
        // ':', digits; or E upper case with digits.
        const std::string champs = " *(?:" + p.champol + p.sep + ")*";
        erreur.assign(
            champs + ou({cis({"ERR", "ERROR", "ERREUR"}) + " *[-:]?[0-9]*", "E *[-:]?[0-9]+"}) +
                " *",
            o);
        premiermot.assign(" *([A-Za-z][A-Za-z./]*).*", o);
        wt.assign(p.wt + "\\.?", o);
        // 4. A status: digit, letter, digit.
        etat.assign(" *[0-9]" + p.blancs + "[A-Za-z]" + p.blancs + "[0-9] *", o);
    }
};

bool chiffre(const std::string& t)
{
    return std::any_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The labels of what is not the mass, as a line's first word (a final '.'
// allowed); "Wt" or "Wt." (a memory recall) in the case `wt` allows.
bool etiquettehorsmasse(std::string mot, const std::regex& wt)
{
    static const char* const etiquettes[] = {
        "NO",   "NR",    "TOTAL",  "SUM",      "TARE",     "TARA", "UNIT",   "REF",
        "DATE", "DATUM", "FECHA",  "DATA",     "TIME",     "ZEIT", "HEURE",  "HORA",
        "ORA",  "ID",    "SERIAL", "S/N",      "SCALE",    "USER", "DOCTOR", "PATIENT",
        "LOW",  "HIGH",  "HEIGHT", "BMI",      "ADD",      "PCS",  "ER",     "MODEL",
        "LOT",  "BATCH", "SAMPLE", "OPERATOR", "SIGNATURE"};
    if (std::regex_match(mot, wt))
        return true;
    if (mot.size() > 1 && mot.back() == '.')
        mot.pop_back();
    for (char& c : mot)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return std::any_of(std::begin(etiquettes), std::end(etiquettes),
                       [&](const char* e) { return mot == e; });
}

// The number's value in grams from its decimal text: the decimal point
// moves for kg and mg, so that strtod's one rounding makes the double.
double valeur(bool negatif, std::string nombre, int decalage)
{
    std::replace(nombre.begin(), nombre.end(), ',', '.');
    const auto point = nombre.find('.');
    std::string entier = nombre.substr(0, point);
    std::string fraction = point == std::string::npos ? "" : nombre.substr(point + 1);
    if (decalage > 0) {
        fraction.append(static_cast<std::size_t>(decalage), '0');
        entier += fraction.substr(0, static_cast<std::size_t>(decalage));
        fraction.erase(0, static_cast<std::size_t>(decalage));
    } else if (decalage < 0) {
        const auto n = static_cast<std::size_t>(-decalage);
        entier.insert(0, n, '0');
        fraction.insert(0, entier.substr(entier.size() - n));
        entier.erase(entier.size() - n);
    }
    const std::string texte = std::string(negatif ? "-" : "") + "0" + entier + "." + fraction + "0";
    return std::strtod(texte.c_str(), nullptr);
}

const Grammaire& grammaire(Variante v)
{
    static const Grammaire lectures[] = {
        Grammaire(Pieces({false, false, false})), Grammaire(Pieces({false, false, true})),
        Grammaire(Pieces({false, true, false})),  Grammaire(Pieces({false, true, true})),
        Grammaire(Pieces({true, false, false})),  Grammaire(Pieces({true, false, true})),
        Grammaire(Pieces({true, true, false})),   Grammaire(Pieces({true, true, true}))};
    return lectures[v.wtcasse * 4 + v.etatblancs * 2 + v.legendeol];
}

// Bit 7: as is when no byte is above 127; cleared when every byte follows
// one parity (even, odd or mark); else the line is incoherent.
bool septbits(std::string& t)
{
    const auto haut = [](char c) { return static_cast<unsigned char>(c) > 127; };
    if (std::none_of(t.begin(), t.end(), haut))
        return true;
    const auto uns = [](char c) { return __builtin_popcount(static_cast<unsigned char>(c)); };
    const bool paire = std::all_of(t.begin(), t.end(), [&](char c) { return uns(c) % 2 == 0; });
    const bool impaire = std::all_of(t.begin(), t.end(), [&](char c) { return uns(c) % 2 == 1; });
    const bool marque = std::all_of(t.begin(), t.end(), haut);
    if (!paire && !impaire && !marque)
        return false;
    for (char& c : t)
        c = static_cast<char>(c & 0x7f);
    return true;
}

// The classes, on the 7-bit text with its blanks made spaces.
Classement analysetexte(const std::string& t, const Grammaire& g)
{
    std::smatch m;
    if (std::regex_match(t, m, g.pesee)) {
        const std::string u = m[3].str();
        const int decalage = u.empty() || u == "g" ? 0 : (u[0] | 0x20) == 'k' ? 3 : -3;
        return {Classe::pesee, valeur(m[1].str() == "-", m[2].str(), decalage)};
    }
    if (std::regex_match(t, g.autreunite))
        return {Classe::autreunite, 0};
    if (std::regex_match(t, g.olnombre) || std::regex_match(t, g.rangee) ||
        std::regex_match(t, g.erreur))
        return {Classe::sansmasse, 0};
    if (std::regex_match(t, m, g.premiermot) && etiquettehorsmasse(m[1].str(), g.wt))
        return {Classe::horsmasse, 0};
    if (std::regex_match(t, g.etat) || !chiffre(t))
        return {Classe::horsmasse, 0};
    return {Classe::illisible, 0};
}

Classements classes_(std::string t, std::size_t longueur)
{
    if (longueur > lignelimite)
        return {{Classe::illisible, 0}};
    if (!septbits(t))
        return {{chiffre(t) ? Classe::illisible : Classe::horsmasse, 0}};
    // Control bytes and DEL separate like spaces.
    for (char& c : t)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = ' ';
    // The readings, the second of each choice only where it could differ.
    static const std::regex autrecasse("wt|wT|WT"), etatblancs(" *[0-9] *[A-Za-z] *[0-9] *");
    const bool wt = std::regex_search(t, autrecasse);
    const bool etat = std::regex_match(t, etatblancs);
    const bool ol = t.find("OL") != std::string::npos;
    Classements r;
    for (int i = 0; i <= wt; ++i)
        for (int j = 0; j <= etat; ++j)
            for (int k = 0; k <= ol; ++k) {
                const Classement c = analysetexte(t, grammaire({i > 0, j > 0, k > 0}));
                if (std::find(r.begin(), r.end(), c) == r.end())
                    r.push_back(c);
            }
    return r;
}

}  // namespace

Classements classes(const std::string& octets, std::size_t longueur)
{
    // Inputs repeat their lines, and the regular expressions are slow.
    static std::unordered_map<std::string, Classements> connus;
    if (longueur > lignelimite)
        return classes_(octets, longueur);
    if (auto it = connus.find(octets); it != connus.end())
        return it->second;
    if (connus.size() > 50000)
        connus.clear();
    return connus[octets] = classes_(octets, longueur);
}

const char* nomclasse(Classe c)
{
    switch (c) {
    case Classe::pesee:
        return "weight in grams";
    case Classe::autreunite:
        return "another unit";
    case Classe::sansmasse:
        return "no mass";
    case Classe::horsmasse:
        return "not about the mass";
    case Classe::illisible:
        return "unreadable";
    }
    return "?";
}
