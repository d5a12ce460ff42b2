Company: PNG seed
PicData: 3 2 8
Image: 4 2 8

000102
7f80ff
