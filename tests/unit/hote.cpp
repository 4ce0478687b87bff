#include "hote.h"

#include <gtest/gtest.h>

#include "appareil.h"
#include "reading/lecture.h"
#include "serial/ucommw32.h"

void ouvre()
{
    fermecom();
    appareil::reinitialise();
    reglages r;
    reglagesdefaut(r, '5');
    ASSERT_EQ(ouvrecom(r).echec, etape::aucune);
    reinitialiselecture();
    appareil::effacejournal();
}

void charge()
{
    ouvre();
    appareil::recoit("\r\n");
    sonde();
    appareil::effacejournal();
}

namespace {

void vidange()
{
    appareil::debutvidange();
    lecture();
    appareil::finvidange();
    const std::string p = appareil::plainte();
    EXPECT_TRUE(p.empty()) << p << "\n" << appareil::recit();
}

}  // namespace

void sonde(std::uint32_t apres)
{
    appareil::avance(apres);
    vidange();
}

void videfilet()
{
    while (appareil::enfile() > 0 && portouvert())
        vidange();
}

std::optional<double> lue()
{
    double g;
    if (masse(g))
        return g;
    return std::nullopt;
}
