// Gray bilateral filter over a 5 x 5 window: spatial sigma 2 pixels, range sigma 0.1. Taps outside the image
// are left out and the remaining weights renormalised. One work-item a pixel over a one-dimensional range of at
// least width x height items; items past the last pixel do nothing.

#define BF_RADIUS 2
#define BF_SIGMA_SPATIAL 2.0f
#define BF_SIGMA_RANGE 0.1f

__kernel void bilateral_filter(__global const float* input, __global float* output, const int width, const int height)
{
    const size_t gid = get_global_id(0);
    if (gid >= (size_t)width * (size_t)height)
        return;
    const int x = (int)(gid % (size_t)width);
    const int y = (int)(gid / (size_t)width);
    const float center = input[gid];
    const float spatialScale = 1.0f / (2.0f * BF_SIGMA_SPATIAL * BF_SIGMA_SPATIAL);
    const float rangeScale = 1.0f / (2.0f * BF_SIGMA_RANGE * BF_SIGMA_RANGE);
    float sum = 0.0f;
    float weightSum = 0.0f;
    for (int dy = -BF_RADIUS; dy <= BF_RADIUS; ++dy) {
        const int yy = y + dy;
        if (yy < 0 || yy >= height)
            continue;
        for (int dx = -BF_RADIUS; dx <= BF_RADIUS; ++dx) {
            const int xx = x + dx;
            if (xx < 0 || xx >= width)
                continue;
            const float v = input[(size_t)yy * (size_t)width + (size_t)xx];
            const float d = v - center;
            const float w = exp(-(float)(dx * dx + dy * dy) * spatialScale - d * d * rangeScale);
            sum += w * v;
            weightSum += w;
        }
    }
    output[gid] = sum / weightSum;
}
