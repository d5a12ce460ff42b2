PicData: 2 2 8
Image: 2 2 24

00010203