PicData: 2 2 8
Image: 3 2 8

00010203