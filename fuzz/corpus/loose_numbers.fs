PicData:4	5   8 pixels deep
Image:+4 -0 8x

