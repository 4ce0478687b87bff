#include <cfloat>
#if defined(__i386__)
// fast_float takes its one-division path (Clinger's) only when the compiler
// evaluates doubles as doubles. Under convertit's word the x87 does: its
// quotients and products are rounded once to 53 bits, and they are normal.
#undef FLT_EVAL_METHOD
#define FLT_EVAL_METHOD 0
#endif
#include <fast_float/fast_float.h>

#include "reading/conversion.h"

namespace {

// Out of line, so that every floating-point instruction of the conversion
// runs inside the call, between the two halves of convertit's guard.
[[gnu::noinline]] bool litnombre(const char* texte, const char* fin, double& valeur)
{
    auto r = fast_float::from_chars(texte, fin, valeur);
    return r.ec == std::errc() && r.ptr == fin;
}

}  // namespace

bool convertit(const char* texte, std::size_t longueur, double& valeur)
{
    const char* fin = texte + longueur;
    const bool negatif = longueur > 0 && texte[0] == '-';
    const char* corps = negatif ? texte + 1 : texte;
    // A bare point is zero; fast_float refuses it.
    if (fin - corps == 1 && *corps == '.') {
        valeur = negatif ? -0.0 : 0.0;
        return true;
    }
#if defined(__i386__)
    // fast_float rounds correctly only with double arithmetic: on the x87 it
    // runs under a word of ours (53-bit precision, round to nearest, every
    // exception masked). FLDENV then gives the caller back its control word
    // and its status flags as they were, so nothing raised here is left
    // pending for an exception the caller unmasked.
    std::uint32_t environnement[7];
    const std::uint16_t motdouble = 0x027F;
    asm volatile("fnstenv %0\n\tfldcw %1" : "=m"(environnement) : "m"(motdouble) : "memory");
    const bool lu = litnombre(texte, fin, valeur);
    // The caller's stack top comes back too: nothing may stay on the stack.
    asm volatile("fldenv %0"
                 :
                 : "m"(environnement)
                 : "memory", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
    return lu;
#else
    return litnombre(texte, fin, valeur);
#endif
}
