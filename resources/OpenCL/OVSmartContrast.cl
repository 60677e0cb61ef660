// Pro contrast on ARGBFFFF pixels (four floats A, R, G, B): R, G and B are pushed away from a pivot in each of
// three tonal bands and the bands are mixed by smooth weights of the brightness L = (R + G + B) / 3. Lane A of
// the output is not written. The six floats are the highlights amount and offset, the midtones amount and
// offset, the shadows amount and offset, each 0..1. One work-item a pixel over a one-dimensional range of at
// least width x height items.

#define SC_E 2.718281828459045f

static float band_weight(float t)
{
    return clamp(exp(-(t * t)), 0.0f, 1.0f);
}

__kernel void smart_contrast(__global const float* input, __global float* output, const int width, const int height,
                             const float h, const float offH, const float m, const float offM, const float s,
                             const float offS)
{
    const size_t gid = get_global_id(0);
    if (gid >= (size_t)width * (size_t)height)
        return;

    float pivotH, gainH;
    const float a = 2.0f * offH;
    if (a > 1.0f) {
        pivotH = 1.0f;
        gainH = 1.0f + 0.7f * h * a;
    } else {
        pivotH = a;
        gainH = 1.0f + 0.7f * h;
    }
    const float pivotM = offM;
    const float gainM = 1.0f + 0.7f * m;
    float pivotS, gainS;
    const float b = 2.0f * offS - 1.0f;
    if (b < 0.0f) {
        pivotS = 0.0f;
        gainS = 1.0f + 0.5f * s * (1.0f - b);
    } else {
        pivotS = b;
        gainS = 1.0f + 0.5f * s;
    }

    __global const float* in = input + 4 * gid;
    __global float* out = output + 4 * gid;
    const float L = (in[1] + in[2] + in[3]) / 3.0f;
    const float wS = band_weight(SC_E * L);
    const float wM = band_weight(2.0f * SC_E * (L - 0.5f));
    const float wH = band_weight(SC_E * (L - 1.0f));
    const float sum = wM + wH + wS;
    for (int c = 1; c <= 3; ++c) {
        const float v = in[c];
        const float vH = (v - pivotH) * gainH + pivotH;
        const float vM = (v - pivotM) * gainM + pivotM;
        const float vS = (v - pivotS) * gainS + pivotS;
        // Far outside 0..1 every weight underflows; the mix then tends to the nearer outer band.
        out[c] = sum > 0.0f ? (wH * vH + wM * vM + wS * vS) / sum : (L >= 0.5f ? vH : vS);
    }
}
