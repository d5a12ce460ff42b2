PicData: 2 1 8

0a0b0c0d trailing bytes