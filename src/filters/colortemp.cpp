// Colour temperature conversion: the black-body table, the white-balance shift and the daylight-locus search.
#include "filters/colortemp.h"

#include <algorithm>
#include <cmath>

#include <xmmintrin.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "vimage/geometry.h"

// Rows between the measured reference temperatures are linear blends of their neighbours, rounded to four
// decimals, which keeps R falling, B rising and G peaking at 6700 K like the measured rows.
const float blackBodyWhiteBalance[381][3] = {
    {1.0000f, 0.2647f, 0.0100f}, {1.0000f, 0.2889f, 0.0120f}, {1.0000f, 0.3125f, 0.0226f},  // 2000 K
    {1.0000f, 0.3360f, 0.0331f}, {1.0000f, 0.3587f, 0.0460f}, {1.0000f, 0.3814f, 0.0588f},  // 2300 K
    {1.0000f, 0.4032f, 0.0739f}, {1.0000f, 0.4250f, 0.0889f}, {1.0000f, 0.4457f, 0.1063f},  // 2600 K
    {1.0000f, 0.4663f, 0.1237f}, {1.0000f, 0.4870f, 0.1411f}, {1.0000f, 0.5058f, 0.1615f},  // 2900 K
    {1.0000f, 0.5246f, 0.1820f}, {1.0000f, 0.5433f, 0.2024f}, {1.0000f, 0.5621f, 0.2229f},  // 3200 K
    {1.0000f, 0.5809f, 0.2433f}, {1.0000f, 0.5974f, 0.2663f}, {1.0000f, 0.6140f, 0.2893f},  // 3500 K
    {1.0000f, 0.6305f, 0.3123f}, {1.0000f, 0.6471f, 0.3353f}, {1.0000f, 0.6636f, 0.3583f},  // 3800 K
    {1.0000f, 0.6781f, 0.3827f}, {1.0000f, 0.6926f, 0.4071f}, {1.0000f, 0.7070f, 0.4315f},  // 4100 K
    {1.0000f, 0.7215f, 0.4559f}, {1.0000f, 0.7360f, 0.4803f}, {1.0000f, 0.7486f, 0.5051f},  // 4400 K
    {1.0000f, 0.7613f, 0.5300f}, {1.0000f, 0.7739f, 0.5548f}, {1.0000f, 0.7866f, 0.5797f},  // 4700 K
    {1.0000f, 0.7992f, 0.6045f}, {1.0000f, 0.8102f, 0.6291f}, {1.0000f, 0.8212f, 0.6538f},  // 5000 K
    {1.0000f, 0.8321f, 0.6784f}, {1.0000f, 0.8431f, 0.7031f}, {1.0000f, 0.8541f, 0.7277f},  // 5300 K
    {1.0000f, 0.8637f, 0.7516f}, {1.0000f, 0.8732f, 0.7755f}, {1.0000f, 0.8828f, 0.7995f},  // 5600 K
    {1.0000f, 0.8923f, 0.8234f}, {1.0000f, 0.9019f, 0.8473f}, {1.0000f, 0.9102f, 0.8703f},  // 5900 K
    {1.0000f, 0.9186f, 0.8932f}, {1.0000f, 0.9269f, 0.9162f}, {1.0000f, 0.9353f, 0.9391f},  // 6200 K
    {1.0000f, 0.9436f, 0.9621f}, {1.0000f, 0.9513f, 0.9844f}, {0.9937f, 0.9526f, 1.0000f},  // 6500 K
    {0.9737f, 0.9401f, 1.0000f}, {0.9537f, 0.9275f, 1.0000f}, {0.9337f, 0.9150f, 1.0000f},  // 6800 K
    {0.9162f, 0.9038f, 1.0000f}, {0.8986f, 0.8925f, 1.0000f}, {0.8831f, 0.8824f, 1.0000f},  // 7100 K
    {0.8675f, 0.8722f, 1.0000f}, {0.8520f, 0.8621f, 1.0000f}, {0.8391f, 0.8534f, 1.0000f},  // 7400 K
    {0.8262f, 0.8447f, 1.0000f}, {0.8132f, 0.8361f, 1.0000f}, {0.8003f, 0.8274f, 1.0000f},  // 7700 K
    {0.7874f, 0.8187f, 1.0000f}, {0.7770f, 0.8115f, 1.0000f}, {0.7666f, 0.8043f, 1.0000f},  // 8000 K
    {0.7561f, 0.7971f, 1.0000f}, {0.7457f, 0.7899f, 1.0000f}, {0.7353f, 0.7827f, 1.0000f},  // 8300 K
    {0.7267f, 0.7766f, 1.0000f}, {0.7182f, 0.7705f, 1.0000f}, {0.7096f, 0.7644f, 1.0000f},  // 8600 K
    {0.7011f, 0.7583f, 1.0000f}, {0.6925f, 0.7522f, 1.0000f}, {0.6854f, 0.7470f, 1.0000f},  // 8900 K
    {0.6782f, 0.7418f, 1.0000f}, {0.6711f, 0.7367f, 1.0000f}, {0.6639f, 0.7315f, 1.0000f},  // 9200 K
    {0.6568f, 0.7263f, 1.0000f}, {0.6508f, 0.7218f, 1.0000f}, {0.6448f, 0.7173f, 1.0000f},  // 9500 K
    {0.6388f, 0.7129f, 1.0000f}, {0.6328f, 0.7084f, 1.0000f}, {0.6268f, 0.7039f, 1.0000f},  // 9800 K
    {0.6220f, 0.7003f, 1.0000f}, {0.6173f, 0.6966f, 1.0000f}, {0.6125f, 0.6930f, 1.0000f},  // 10100 K
    {0.6077f, 0.6893f, 1.0000f}, {0.6030f, 0.6857f, 1.0000f}, {0.5982f, 0.6820f, 1.0000f},  // 10400 K
    {0.5934f, 0.6784f, 1.0000f}, {0.5886f, 0.6747f, 1.0000f}, {0.5839f, 0.6711f, 1.0000f},  // 10700 K
    {0.5791f, 0.6674f, 1.0000f}, {0.5755f, 0.6646f, 1.0000f}, {0.5719f, 0.6617f, 1.0000f},  // 11000 K
    {0.5683f, 0.6589f, 1.0000f}, {0.5647f, 0.6560f, 1.0000f}, {0.5611f, 0.6532f, 1.0000f},  // 11300 K
    {0.5575f, 0.6503f, 1.0000f}, {0.5539f, 0.6475f, 1.0000f}, {0.5503f, 0.6446f, 1.0000f},  // 11600 K
    {0.5467f, 0.6418f, 1.0000f}, {0.5431f, 0.6389f, 1.0000f}, {0.5403f, 0.6366f, 1.0000f},  // 11900 K
    {0.5375f, 0.6344f, 1.0000f}, {0.5347f, 0.6321f, 1.0000f}, {0.5319f, 0.6298f, 1.0000f},  // 12200 K
    {0.5292f, 0.6276f, 1.0000f}, {0.5264f, 0.6253f, 1.0000f}, {0.5236f, 0.6230f, 1.0000f},  // 12500 K
    {0.5208f, 0.6207f, 1.0000f}, {0.5180f, 0.6185f, 1.0000f}, {0.5152f, 0.6162f, 1.0000f},  // 12800 K
    {0.5130f, 0.6144f, 1.0000f}, {0.5108f, 0.6125f, 1.0000f}, {0.5085f, 0.6107f, 1.0000f},  // 13100 K
    {0.5063f, 0.6088f, 1.0000f}, {0.5041f, 0.6070f, 1.0000f}, {0.5019f, 0.6052f, 1.0000f},  // 13400 K
    {0.4997f, 0.6033f, 1.0000f}, {0.4974f, 0.6015f, 1.0000f}, {0.4952f, 0.5996f, 1.0000f},  // 13700 K
    {0.4930f, 0.5978f, 1.0000f}, {0.4912f, 0.5963f, 1.0000f}, {0.4894f, 0.5947f, 1.0000f},  // 14000 K
    {0.4876f, 0.5932f, 1.0000f}, {0.4858f, 0.5916f, 1.0000f}, {0.4840f, 0.5901f, 1.0000f},  // 14300 K
    {0.4821f, 0.5886f, 1.0000f}, {0.4803f, 0.5870f, 1.0000f}, {0.4785f, 0.5855f, 1.0000f},  // 14600 K
    {0.4767f, 0.5839f, 1.0000f}, {0.4749f, 0.5824f, 1.0000f}, {0.4734f, 0.5811f, 1.0000f},  // 14900 K
    {0.4719f, 0.5798f, 1.0000f}, {0.4704f, 0.5786f, 1.0000f}, {0.4689f, 0.5773f, 1.0000f},  // 15200 K
    {0.4674f, 0.5760f, 1.0000f}, {0.4659f, 0.5747f, 1.0000f}, {0.4644f, 0.5734f, 1.0000f},  // 15500 K
    {0.4629f, 0.5722f, 1.0000f}, {0.4614f, 0.5709f, 1.0000f}, {0.4599f, 0.5696f, 1.0000f},  // 15800 K
    {0.4587f, 0.5686f, 1.0000f}, {0.4576f, 0.5676f, 1.0000f}, {0.4564f, 0.5665f, 1.0000f},  // 16100 K
    {0.4553f, 0.5655f, 1.0000f}, {0.4541f, 0.5645f, 1.0000f}, {0.4529f, 0.5635f, 1.0000f},  // 16400 K
    {0.4518f, 0.5625f, 1.0000f}, {0.4506f, 0.5614f, 1.0000f}, {0.4495f, 0.5604f, 1.0000f},  // 16700 K
    {0.4483f, 0.5594f, 1.0000f}, {0.4471f, 0.5584f, 1.0000f}, {0.4460f, 0.5574f, 1.0000f},  // 17000 K
    {0.4448f, 0.5563f, 1.0000f}, {0.4437f, 0.5553f, 1.0000f}, {0.4425f, 0.5543f, 1.0000f},  // 17300 K
    {0.4413f, 0.5533f, 1.0000f}, {0.4402f, 0.5523f, 1.0000f}, {0.4390f, 0.5512f, 1.0000f},  // 17600 K
    {0.4379f, 0.5502f, 1.0000f}, {0.4367f, 0.5492f, 1.0000f}, {0.4358f, 0.5484f, 1.0000f},  // 17900 K
    {0.4350f, 0.5477f, 1.0000f}, {0.4341f, 0.5469f, 1.0000f}, {0.4333f, 0.5461f, 1.0000f},  // 18200 K
    {0.4324f, 0.5454f, 1.0000f}, {0.4316f, 0.5446f, 1.0000f}, {0.4307f, 0.5438f, 1.0000f},  // 18500 K
    {0.4299f, 0.5431f, 1.0000f}, {0.4290f, 0.5423f, 1.0000f}, {0.4282f, 0.5416f, 1.0000f},  // 18800 K
    {0.4273f, 0.5408f, 1.0000f}, {0.4264f, 0.5400f, 1.0000f}, {0.4256f, 0.5393f, 1.0000f},  // 19100 K
    {0.4247f, 0.5385f, 1.0000f}, {0.4239f, 0.5377f, 1.0000f}, {0.4230f, 0.5370f, 1.0000f},  // 19400 K
    {0.4222f, 0.5362f, 1.0000f}, {0.4213f, 0.5354f, 1.0000f}, {0.4205f, 0.5347f, 1.0000f},  // 19700 K
    {0.4196f, 0.5339f, 1.0000f}, {0.4190f, 0.5333f, 1.0000f}, {0.4183f, 0.5327f, 1.0000f},  // 20000 K
    {0.4177f, 0.5321f, 1.0000f}, {0.4170f, 0.5315f, 1.0000f}, {0.4164f, 0.5309f, 1.0000f},  // 20300 K
    {0.4157f, 0.5304f, 1.0000f}, {0.4151f, 0.5298f, 1.0000f}, {0.4144f, 0.5292f, 1.0000f},  // 20600 K
    {0.4138f, 0.5286f, 1.0000f}, {0.4131f, 0.5280f, 1.0000f}, {0.4125f, 0.5274f, 1.0000f},  // 20900 K
    {0.4118f, 0.5268f, 1.0000f}, {0.4112f, 0.5262f, 1.0000f}, {0.4105f, 0.5256f, 1.0000f},  // 21200 K
    {0.4099f, 0.5250f, 1.0000f}, {0.4092f, 0.5244f, 1.0000f}, {0.4086f, 0.5238f, 1.0000f},  // 21500 K
    {0.4079f, 0.5233f, 1.0000f}, {0.4073f, 0.5227f, 1.0000f}, {0.4066f, 0.5221f, 1.0000f},  // 21800 K
    {0.4060f, 0.5215f, 1.0000f}, {0.4053f, 0.5209f, 1.0000f}, {0.4047f, 0.5203f, 1.0000f},  // 22100 K
    {0.4042f, 0.5199f, 1.0000f}, {0.4037f, 0.5194f, 1.0000f}, {0.4033f, 0.5190f, 1.0000f},  // 22400 K
    {0.4028f, 0.5185f, 1.0000f}, {0.4023f, 0.5181f, 1.0000f}, {0.4018f, 0.5176f, 1.0000f},  // 22700 K
    {0.4013f, 0.5172f, 1.0000f}, {0.4008f, 0.5167f, 1.0000f}, {0.4004f, 0.5163f, 1.0000f},  // 23000 K
    {0.3999f, 0.5159f, 1.0000f}, {0.3994f, 0.5154f, 1.0000f}, {0.3989f, 0.5150f, 1.0000f},  // 23300 K
    {0.3984f, 0.5145f, 1.0000f}, {0.3980f, 0.5141f, 1.0000f}, {0.3975f, 0.5136f, 1.0000f},  // 23600 K
    {0.3970f, 0.5132f, 1.0000f}, {0.3965f, 0.5127f, 1.0000f}, {0.3960f, 0.5123f, 1.0000f},  // 23900 K
    {0.3956f, 0.5119f, 1.0000f}, {0.3951f, 0.5114f, 1.0000f}, {0.3946f, 0.5110f, 1.0000f},  // 24200 K
    {0.3941f, 0.5105f, 1.0000f}, {0.3936f, 0.5101f, 1.0000f}, {0.3931f, 0.5096f, 1.0000f},  // 24500 K
    {0.3927f, 0.5092f, 1.0000f}, {0.3922f, 0.5087f, 1.0000f}, {0.3917f, 0.5083f, 1.0000f},  // 24800 K
    {0.3914f, 0.5080f, 1.0000f}, {0.3910f, 0.5077f, 1.0000f}, {0.3907f, 0.5074f, 1.0000f},  // 25100 K
    {0.3904f, 0.5070f, 1.0000f}, {0.3900f, 0.5067f, 1.0000f}, {0.3897f, 0.5064f, 1.0000f},  // 25400 K
    {0.3894f, 0.5061f, 1.0000f}, {0.3890f, 0.5058f, 1.0000f}, {0.3887f, 0.5055f, 1.0000f},  // 25700 K
    {0.3884f, 0.5052f, 1.0000f}, {0.3880f, 0.5048f, 1.0000f}, {0.3877f, 0.5045f, 1.0000f},  // 26000 K
    {0.3874f, 0.5042f, 1.0000f}, {0.3871f, 0.5039f, 1.0000f}, {0.3867f, 0.5036f, 1.0000f},  // 26300 K
    {0.3864f, 0.5033f, 1.0000f}, {0.3861f, 0.5030f, 1.0000f}, {0.3857f, 0.5026f, 1.0000f},  // 26600 K
    {0.3854f, 0.5023f, 1.0000f}, {0.3851f, 0.5020f, 1.0000f}, {0.3847f, 0.5017f, 1.0000f},  // 26900 K
    {0.3844f, 0.5014f, 1.0000f}, {0.3841f, 0.5011f, 1.0000f}, {0.3837f, 0.5008f, 1.0000f},  // 27200 K
    {0.3834f, 0.5005f, 1.0000f}, {0.3831f, 0.5001f, 1.0000f}, {0.3827f, 0.4998f, 1.0000f},  // 27500 K
    {0.3824f, 0.4995f, 1.0000f}, {0.3821f, 0.4992f, 1.0000f}, {0.3817f, 0.4989f, 1.0000f},  // 27800 K
    {0.3814f, 0.4986f, 1.0000f}, {0.3811f, 0.4983f, 1.0000f}, {0.3807f, 0.4979f, 1.0000f},  // 28100 K
    {0.3804f, 0.4976f, 1.0000f}, {0.3801f, 0.4973f, 1.0000f}, {0.3797f, 0.4970f, 1.0000f},  // 28400 K
    {0.3794f, 0.4967f, 1.0000f}, {0.3791f, 0.4964f, 1.0000f}, {0.3788f, 0.4961f, 1.0000f},  // 28700 K
    {0.3784f, 0.4957f, 1.0000f}, {0.3781f, 0.4954f, 1.0000f}, {0.3778f, 0.4951f, 1.0000f},  // 29000 K
    {0.3774f, 0.4948f, 1.0000f}, {0.3771f, 0.4945f, 1.0000f}, {0.3768f, 0.4942f, 1.0000f},  // 29300 K
    {0.3764f, 0.4939f, 1.0000f}, {0.3761f, 0.4935f, 1.0000f}, {0.3758f, 0.4932f, 1.0000f},  // 29600 K
    {0.3754f, 0.4929f, 1.0000f}, {0.3751f, 0.4926f, 1.0000f}, {0.3749f, 0.4924f, 1.0000f},  // 29900 K
    {0.3747f, 0.4922f, 1.0000f}, {0.3745f, 0.4921f, 1.0000f}, {0.3743f, 0.4919f, 1.0000f},  // 30200 K
    {0.3742f, 0.4917f, 1.0000f}, {0.3740f, 0.4915f, 1.0000f}, {0.3738f, 0.4913f, 1.0000f},  // 30500 K
    {0.3736f, 0.4912f, 1.0000f}, {0.3734f, 0.4910f, 1.0000f}, {0.3732f, 0.4908f, 1.0000f},  // 30800 K
    {0.3730f, 0.4906f, 1.0000f}, {0.3728f, 0.4904f, 1.0000f}, {0.3727f, 0.4902f, 1.0000f},  // 31100 K
    {0.3725f, 0.4901f, 1.0000f}, {0.3723f, 0.4899f, 1.0000f}, {0.3721f, 0.4897f, 1.0000f},  // 31400 K
    {0.3719f, 0.4895f, 1.0000f}, {0.3717f, 0.4893f, 1.0000f}, {0.3715f, 0.4892f, 1.0000f},  // 31700 K
    {0.3713f, 0.4890f, 1.0000f}, {0.3712f, 0.4888f, 1.0000f}, {0.3710f, 0.4886f, 1.0000f},  // 32000 K
    {0.3708f, 0.4884f, 1.0000f}, {0.3706f, 0.4883f, 1.0000f}, {0.3704f, 0.4881f, 1.0000f},  // 32300 K
    {0.3702f, 0.4879f, 1.0000f}, {0.3700f, 0.4877f, 1.0000f}, {0.3698f, 0.4875f, 1.0000f},  // 32600 K
    {0.3696f, 0.4874f, 1.0000f}, {0.3695f, 0.4872f, 1.0000f}, {0.3693f, 0.4870f, 1.0000f},  // 32900 K
    {0.3691f, 0.4868f, 1.0000f}, {0.3689f, 0.4866f, 1.0000f}, {0.3687f, 0.4864f, 1.0000f},  // 33200 K
    {0.3685f, 0.4863f, 1.0000f}, {0.3683f, 0.4861f, 1.0000f}, {0.3681f, 0.4859f, 1.0000f},  // 33500 K
    {0.3680f, 0.4857f, 1.0000f}, {0.3678f, 0.4855f, 1.0000f}, {0.3676f, 0.4854f, 1.0000f},  // 33800 K
    {0.3674f, 0.4852f, 1.0000f}, {0.3672f, 0.4850f, 1.0000f}, {0.3670f, 0.4848f, 1.0000f},  // 34100 K
    {0.3668f, 0.4846f, 1.0000f}, {0.3666f, 0.4845f, 1.0000f}, {0.3665f, 0.4843f, 1.0000f},  // 34400 K
    {0.3663f, 0.4841f, 1.0000f}, {0.3661f, 0.4839f, 1.0000f}, {0.3659f, 0.4837f, 1.0000f},  // 34700 K
    {0.3657f, 0.4836f, 1.0000f}, {0.3655f, 0.4834f, 1.0000f}, {0.3653f, 0.4832f, 1.0000f},  // 35000 K
    {0.3651f, 0.4830f, 1.0000f}, {0.3649f, 0.4828f, 1.0000f}, {0.3648f, 0.4826f, 1.0000f},  // 35300 K
    {0.3646f, 0.4825f, 1.0000f}, {0.3644f, 0.4823f, 1.0000f}, {0.3642f, 0.4821f, 1.0000f},  // 35600 K
    {0.3640f, 0.4819f, 1.0000f}, {0.3638f, 0.4817f, 1.0000f}, {0.3636f, 0.4816f, 1.0000f},  // 35900 K
    {0.3634f, 0.4814f, 1.0000f}, {0.3633f, 0.4812f, 1.0000f}, {0.3631f, 0.4810f, 1.0000f},  // 36200 K
    {0.3629f, 0.4808f, 1.0000f}, {0.3627f, 0.4807f, 1.0000f}, {0.3625f, 0.4805f, 1.0000f},  // 36500 K
    {0.3623f, 0.4803f, 1.0000f}, {0.3621f, 0.4801f, 1.0000f}, {0.3619f, 0.4799f, 1.0000f},  // 36800 K
    {0.3618f, 0.4797f, 1.0000f}, {0.3616f, 0.4796f, 1.0000f}, {0.3614f, 0.4794f, 1.0000f},  // 37100 K
    {0.3612f, 0.4792f, 1.0000f}, {0.3610f, 0.4790f, 1.0000f}, {0.3608f, 0.4788f, 1.0000f},  // 37400 K
    {0.3606f, 0.4787f, 1.0000f}, {0.3604f, 0.4785f, 1.0000f}, {0.3602f, 0.4783f, 1.0000f},  // 37700 K
    {0.3601f, 0.4781f, 1.0000f}, {0.3599f, 0.4779f, 1.0000f}, {0.3597f, 0.4778f, 1.0000f},  // 38000 K
    {0.3595f, 0.4776f, 1.0000f}, {0.3593f, 0.4774f, 1.0000f}, {0.3591f, 0.4772f, 1.0000f},  // 38300 K
    {0.3589f, 0.4770f, 1.0000f}, {0.3587f, 0.4769f, 1.0000f}, {0.3586f, 0.4767f, 1.0000f},  // 38600 K
    {0.3584f, 0.4765f, 1.0000f}, {0.3582f, 0.4763f, 1.0000f}, {0.3580f, 0.4761f, 1.0000f},  // 38900 K
    {0.3578f, 0.4759f, 1.0000f}, {0.3576f, 0.4758f, 1.0000f}, {0.3574f, 0.4756f, 1.0000f},  // 39200 K
    {0.3572f, 0.4754f, 1.0000f}, {0.3571f, 0.4752f, 1.0000f}, {0.3569f, 0.4750f, 1.0000f},  // 39500 K
    {0.3567f, 0.4749f, 1.0000f}, {0.3565f, 0.4747f, 1.0000f}, {0.3563f, 0.4745f, 1.0000f},  // 39800 K
};

// Read by columns: output k takes entries k, k + 3 and k + 6, so the first is 0.4887 R + 0.1762 G
// + 0.0 B. The ColorTemperatureShift constructor repeats these nine numbers as double literals, so
// a change here has to be made there too, along with the 6500 K numerators derived from them.
const float CIE_RGB_XYZ[9] = {0.4887f, 0.3107f, 0.2006f, 0.1762f, 0.8130f, 0.0108f, 0.0f, 0.0102f, 0.9898f};
// The inverse of CIE_RGB_XYZ to about four decimals, read by columns in the same way. The pair has
// to change together: the round trip through both matrices returns a colour almost unchanged,
// which leaves the powers to make the shift.
const float CIE_XYZ_RGB[9] = {2.3707f, -0.9001f, -0.4706f, -0.5139f, 1.4253f, 0.0886f, 0.0053f, -0.0147f, 1.0094f};

// Unlike the two float matrices above, this one is read by rows: Temperature_to_RGB multiplies row
// i by the column (X, Y, Z) to get channel i of RGB.
const double rgb_xyz[3][3] = {
    {3.24048, -1.53715, -0.498536},
    {-0.969255, 1.87599, 0.0415559},
    {0.0556466, -0.204041, 1.05731},
};

namespace {

// v limited to [0, 1], NaN to 0.
inline float unitClamp(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

}  // namespace

// Maps a temperature to a table row by truncation, one row per 100 K from 2000 K. 6500 gives 45,
// and 6599 still gives 45, because nothing is blended between rows. Temperatures below 2000 K use
// row 0 and those above 40000 K use row 380, so the result is a valid index for any input.
int blackBodyRowIndex(float kelvin) {
    float r = (kelvin - 2000.0f) / 100.0f;
    if (!(r >= 0.0f)) return 0;  // negative or NaN
    // The range is checked before the cast because converting an infinite or too large float to
    // int is undefined. Values from 380 up to 381 pass this test and truncate to 380 anyway.
    if (r >= 381.0f) return 380;
    return std::min(380, static_cast<int>(r));
}

// Turns a temperature and tint into three exponents: the table row, its green divided by tint,
// goes through the RGB to XYZ matrix, and each sum is compared with that of the 6500 K row. At
// 3000 K, row 10 is (1, 0.4870, 0.1411) and the exponents come to about 0.877, 0.651 and 0.297, so
// a blue of 0.5 rises to about 0.81 while red moves much less. tint has to be above zero because
// it is a divisor.
ColorTemperatureShift::ColorTemperatureShift(float kelvin, float tint) {
    const float* row = blackBodyWhiteBalance[blackBodyRowIndex(kelvin)];
    const float rb = row[0];
    // A tint above 1 lowers the green term, which enters all three sums but weighs most in the
    // second. At 6500 K with tint 2 the exponents are about 0.873, 0.647 and 0.996, so a green of
    // 0.5 becomes about 0.64.
    const float gt = row[1] / tint;
    const float bb = row[2];
    // The sums are formed in double and rounded to float once. The weights are the columns of
    // CIE_RGB_XYZ, the same way round as in operator().
    const float xb = static_cast<float>(0.4887 * double(rb) + 0.1762 * double(gt) + 0.0 * double(bb));
    const float yb = static_cast<float>(0.3107 * double(rb) + 0.813 * double(gt) + 0.0102 * double(bb));
    const float zb = static_cast<float>(0.2006 * double(rb) + 0.0108 * double(gt) + 0.9898 * double(bb));
    // The numerators are Xb, Yb, Zb of the 6500 K row with tint 1, so that row gives exponents of 1.
    const float kx = 0.6549623f / xb;
    const float ky = 1.0876602f / yb;
    const float kz = 1.1630775f / zb;
    // The reciprocal turns each ratio over, so the exponent is the row's sum divided by the 6500 K
    // sum. An exponent below 1 brightens values between 0 and 1, one above 1 darkens them, and 0
    // and 1 themselves stay put.
    ex_ = 1.0f / kx, ey_ = 1.0f / ky, ez_ = 1.0f / kz;
}

// Raises R, G and B to their exponents, takes the result through both matrices, clamps it to [0,
// 1] and writes alpha as 1; the source alpha is ignored. A run is read completely before any of it
// is written, so dst may be exactly src. The object is not modified and the work planes are locals
// (48 KiB of stack), so several threads may call it at once on separate pixel ranges.
void ColorTemperatureShift::operator()(float* dst, const float* src, size_t pixels) const {
    // The pixels go in runs of kRun, each split into three planes, so that each power goes through the
    // vectorised exact power with one exponent a call; the two matrices then run over the planes (in place, in
    // the same float operations as one pixel at a time) and the pixels are put back together.
    constexpr size_t kRun = 2048;
    // The matrix entries as scalars, so that they stay in registers across the stores.
    const float m0 = CIE_RGB_XYZ[0], m1 = CIE_RGB_XYZ[1], m2 = CIE_RGB_XYZ[2], m3 = CIE_RGB_XYZ[3], m4 = CIE_RGB_XYZ[4],
                m5 = CIE_RGB_XYZ[5], m6 = CIE_RGB_XYZ[6], m7 = CIE_RGB_XYZ[7], m8 = CIE_RGB_XYZ[8];
    // Same column order as m0 to m8: R is built from n0, n3 and n6.
    const float n0 = CIE_XYZ_RGB[0], n1 = CIE_XYZ_RGB[1], n2 = CIE_XYZ_RGB[2], n3 = CIE_XYZ_RGB[3], n4 = CIE_XYZ_RGB[4],
                n5 = CIE_XYZ_RGB[5], n6 = CIE_XYZ_RGB[6], n7 = CIE_XYZ_RGB[7], n8 = CIE_XYZ_RGB[8];
    // The powers go to planes of their own: PowArray's fallback for zero, negative and NaN values rereads its
    // source after storing.
    alignas(64) float sr[kRun], sg[kRun], sb[kRun], pr[kRun], pg[kRun], pb[kRun];
    // 5000 pixels go as runs of 2048, 2048 and 904. Since 2048 is a multiple of 4, the one-pixel
    // tail loops below have work only in the last run of a call.
    for (size_t p0 = 0; p0 < pixels; p0 += kRun) {
        const size_t n = std::min(kRun, pixels - p0);
        const float* sp = src + 4 * p0;
        size_t i = 0;
        for (; i + 4 <= n; i += 4) {  // four pixels transposed into four lanes
            // Until the transpose these four registers hold one whole ARGB pixel each, whatever
            // their names say; afterwards each holds one channel of the four pixels. The loads are
            // unaligned because the caller's buffer carries no alignment promise.
            __m128 a = _mm_loadu_ps(sp + 4 * i), r = _mm_loadu_ps(sp + 4 * i + 4);
            __m128 g = _mm_loadu_ps(sp + 4 * i + 8), b = _mm_loadu_ps(sp + 4 * i + 12);
            _MM_TRANSPOSE4_PS(a, r, g, b);
            // The aligned store is allowed because the planes are 64-byte aligned and i advances
            // by 4 floats, which is 16 bytes. The transposed alphas in a are dropped.
            _mm_store_ps(sr + i, r);
            _mm_store_ps(sg + i, g);
            _mm_store_ps(sb + i, b);
        }
        // The zero to three pixels left over when n is not a multiple of 4; index 0 of the pixel,
        // alpha, is skipped.
        for (; i < n; ++i) {
            sr[i] = sp[4 * i + 1];
            sg[i] = sp[4 * i + 2];
            sb[i] = sp[4 * i + 3];
        }
        // The powers act on the RGB channels themselves, before any matrix: R takes ex_, G takes
        // ey_ and B takes ez_.
        ov::vimage::PowArray(pr, sr, n, ex_);
        ov::vimage::PowArray(pg, sg, n, ey_);
        ov::vimage::PowArray(pb, sb, n, ez_);
        // Four pixels at a time, each product and sum in the order of the scalar form below; max(v, 0)
        // and min(., 1) as the instructions define them give 0 for NaN, as unitClamp does.
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
        // Adds the first two products and then the third, as the scalar expression does from left
        // to right. Float addition depends on its order, so regrouping here would let a pixel's
        // value depend on whether it fell in a group of four or in the tail.
        auto dot = [](__m128 a, float ka, __m128 b, float kb, __m128 c, float kc) {
            return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(ka), a), _mm_mul_ps(_mm_set1_ps(kb), b)),
                              _mm_mul_ps(_mm_set1_ps(kc), c));
        };
        for (i = 0; i + 4 <= n; i += 4) {
            const __m128 r1 = _mm_load_ps(pr + i), g1 = _mm_load_ps(pg + i), b1 = _mm_load_ps(pb + i);
            // The weights are a column of the matrix (0, 3, 6), matching cx in the scalar loop;
            // the next two lines take the other two columns.
            const __m128 cx = dot(r1, m0, g1, m3, b1, m6);
            const __m128 cy = dot(r1, m1, g1, m4, b1, m7);
            const __m128 cz = dot(r1, m2, g1, m5, b1, m8);
            // The bound has to stay the second operand: _mm_max_ps returns its second operand when
            // either one is NaN, which is how NaN becomes 0. Storing over pr is harmless to the
            // next two lines because they work from cx, cy and cz, already held in registers.
            _mm_store_ps(pr + i, _mm_min_ps(_mm_max_ps(dot(cx, n0, cy, n3, cz, n6), zero), one));
            _mm_store_ps(pg + i, _mm_min_ps(_mm_max_ps(dot(cx, n1, cy, n4, cz, n7), zero), one));
            _mm_store_ps(pb + i, _mm_min_ps(_mm_max_ps(dot(cx, n2, cy, n5, cz, n8), zero), one));
        }
        for (; i < n; ++i) {
            // The three values are copied out first because the same planes receive the results.
            const float r1 = pr[i], g1 = pg[i], b1 = pb[i];
            const float cx = m0 * r1 + m3 * g1 + m6 * b1;
            const float cy = m1 * r1 + m4 * g1 + m7 * b1;
            const float cz = m2 * r1 + m5 * g1 + m8 * b1;
            // The clamp also absorbs the rounding of the matrix pair. White stays (1, 1, 1)
            // through the powers, and the matrices return about (0.99993, 1.00001, 1.00005), so
            // green and blue are cut back to 1.
            pr[i] = unitClamp(n0 * cx + n3 * cy + n6 * cz);
            pg[i] = unitClamp(n1 * cx + n4 * cy + n7 * cz);
            pb[i] = unitClamp(n2 * cx + n5 * cy + n8 * cz);
        }
        float* dp = dst + 4 * p0;
        i = 0;
        for (; i + 4 <= n; i += 4) {
            // A transpose undoes itself, so the same macro turns four channel registers back into
            // four whole pixels. Filling a with 1 beforehand is what makes the output opaque.
            __m128 a = _mm_set1_ps(1.0f), r = _mm_load_ps(pr + i), g = _mm_load_ps(pg + i), b = _mm_load_ps(pb + i);
            _MM_TRANSPOSE4_PS(a, r, g, b);
            _mm_storeu_ps(dp + 4 * i, a);
            _mm_storeu_ps(dp + 4 * i + 4, r);
            _mm_storeu_ps(dp + 4 * i + 8, g);
            _mm_storeu_ps(dp + 4 * i + 12, b);
        }
        // Writes the same leftover pixels that the scalar loops above read and converted.
        for (; i < n; ++i) {
            dp[4 * i + 0] = 1.0f;
            dp[4 * i + 1] = pr[i];
            dp[4 * i + 2] = pg[i];
            dp[4 * i + 3] = pb[i];
        }
    }
}

// Builds the exponents once and shares them between the threads; an empty image returns before
// anything is read or written. Both buffers must hold width x height pixels of four floats with no
// padding between rows.
void NWFX_ColorTemperatureF(float* dst, const float* src, int width, int height, float kelvin, float tint) {
    if (width <= 0 || height <= 0) return;
    const ColorTemperatureShift shift(kelvin, tint);
    // Rows are contiguous, so the image is one run of pixels, split over the threads in runs of 2048.
    constexpr size_t kRun = 2048;
    // The width is widened before multiplying so that large images do not overflow int. Rounding
    // up keeps the partial run: 1920 x 1080 is 2073600 pixels, or 1013 runs, the last of 1024
    // pixels.
    const size_t pixels = static_cast<size_t>(width) * size_t(height), runs = (pixels + kRun - 1) / kRun;
    // TBB hands out ranges of whole runs that do not overlap, so the threads write separate parts
    // of dst and need no locking.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, runs), [&](const tbb::blocked_range<size_t>& range) {
        // The end is limited because the last run may be partial: in the 1920 x 1080 case 1013
        // runs would reach pixel 2074624, past the end of the image.
        const size_t p0 = range.begin() * kRun, p1 = std::min(pixels, range.end() * kRun);
        shift(dst + 4 * p0, src + 4 * p0, p1 - p0);
    });
}

// Finds the chromaticity (x, y) of daylight at this temperature, converts it to RGB at a luminance
// of 1 and scales the result so that its largest channel is 1. 6500 K gives x of about 0.3128 and
// y of about 0.3292, and three channels within 0.2 percent of each other. kelvin must be above
// zero, as it is a divisor.
void Temperature_to_RGB(double rgb[3], double kelvin) {
    const double t = kelvin;
    const double t2 = t * t, t3 = t2 * t;
    double x;
    // x is a cubic in 1/t fitted in three pieces. Neighbouring pieces meet closely, giving about
    // 0.3823 on both sides of 4000 K and 0.3054 on both sides of 7000 K, so the search in
    // RGB_to_Temperature meets no real jump. Changing a coefficient or a limit alone would break
    // that.
    if (t <= 4000.0) {
        x = 274750000.0 / t3 - 985980.0 / t2 + 1174.44 / t + 0.145986;
    } else if (t <= 7000.0) {
        x = -4607000000.0 / t3 + 2967800.0 / t2 + 99.11 / t + 0.244063;
    } else {
        x = -2006400000.0 / t3 + 1901800.0 / t2 + 247.48 / t + 0.23704;
    }
    // y follows from x by a fixed quadratic, so temperature is the one free parameter of the
    // curve.
    const double y = -3.0 * x * x + 2.87 * x - 0.275;
    // From chromaticity to XYZ with Y set to 1: X is x / y and Z is (1 - x - y) / y. The 1.0 in
    // the matrix product below is that Y.
    const double cx = x / y;
    const double cz = (1.0 - x - y) / y;
    double mx = 0.0;
    for (int i = 0; i < 3; ++i) {
        rgb[i] = rgb_xyz[i][0] * cx + rgb_xyz[i][1] * 1.0 + rgb_xyz[i][2] * cz;
        mx = std::max(mx, rgb[i]);
    }
    // Scaling by the largest channel leaves the ratios between channels alone, and those ratios
    // are what RGB_to_Temperature compares.
    for (int i = 0; i < 3; ++i) rgb[i] /= mx;
}

// Finds by bisection the temperature whose blue to red ratio matches rgb, then expresses the
// remaining green difference as a tint factor. Only ratios of rgb are used, so its overall
// brightness does not matter.
void RGB_to_Temperature(const double rgb[3], double* kelvin, double* green) {
    // The answer stays inside these bounds: a colour bluer than the 15000 K one ends just below
    // 15000, and one redder than the 2000 K one just above 2000. The starting guess of 8500 is
    // their midpoint.
    double lo = 2000.0, hi = 15000.0;
    double t = 8500.0;
    *kelvin = t;
    double w[3];
    do {
        Temperature_to_RGB(w, t);
        // Blue over red rises with temperature, so a smaller ratio than the trial's means the
        // answer lies below t. With red at 0 the ratio is infinite or NaN, the test fails every
        // time and the search climbs to the upper bound.
        if (rgb[2] / rgb[0] < w[2] / w[0]) {
            hi = t;
        } else {
            lo = t;
        }
        // Each pass halves the interval. From 13000 K wide it takes 17 passes to fall below 0.1 K,
        // and the midpoint is then within about 0.05 K of the match.
        t = (hi + lo) / 2.0;
        *kelvin = t;
    } while (hi - lo > 0.1);
    // The curve's green to red ratio over that of rgb, so a colour with less green than the curve
    // gives a value above 1: half the green gives 2. w comes from the last trial temperature,
    // about 0.05 K from the one returned. A green of 0 with red present gives infinity, which the
    // clamp turns into 2.5.
    double g = (w[1] / w[0]) / (rgb[1] / rgb[0]);
    // Zero channels in a camera's neutral colour would give NaN, which would spread into every pixel.
    if (std::isnan(g)) g = 1.0;
    *green = std::clamp(g, 0.2, 2.5);
}

// Returns the table row for kelvin as it stands, using the same truncation and end limits as
// ColorTemperatureShift, without tint. 5000 K gives (1, 0.7992, 0.6045), and so does 5099 K.
void getBlackBodyColorR(float* r, float* g, float* b, float kelvin) {
    const float* row = blackBodyWhiteBalance[blackBodyRowIndex(kelvin)];
    *r = row[0];
    *g = row[1];
    *b = row[2];
}
