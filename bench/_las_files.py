"""The generated LAS files of the Python benchmarks: a log of `steps` depth
steps and `curves` curves after the depth (normal values, a run of NULLs in
the first curve), as LAS 2.0 or 3.0, its values separated by blanks or, for
3.0, by commas."""

import numpy as np


def write_las(path, steps, curves, version="2.0", delimiter=" "):
    rng = np.random.default_rng(3)
    md = 500.0 + 0.1524 * np.arange(steps)
    data = np.column_stack([md] + [rng.normal(50.0 * (k + 1), 5.0, steps) for k in range(curves)])
    data[steps // 3: steps // 3 + 40, 1] = -999.25
    names = ["DEPT"] + [f"C{k:02d}" for k in range(curves)]
    header = [
        "~Version information",
        f" VERS.   {version} : CWLS LOG ASCII STANDARD - VERSION {version}",
        " WRAP.    NO : ONE LINE PER DEPTH STEP",
    ]
    if delimiter == ",":
        header.append(" DLM.  COMMA : VALUES SEPARATED BY COMMAS")
    header += [
        "~Well information",
        f" STRT.M  {md[0]:.4f} : START DEPTH",
        f" STOP.M  {md[-1]:.4f} : STOP DEPTH",
        " STEP.M  0.1524 : STEP",
        " NULL.   -999.25 : NULL VALUE",
        " WELL.   BENCH-1 : WELL",
        "~Curve information" if version == "2.0" else "~Log_Definition",
    ]
    header += [f" {n:<6}.{'M' if n == 'DEPT' else 'UNIT'} : curve {n}" for n in names]
    header.append("~A " + " ".join(names) if version == "2.0" else "~Log_Data | Log_Definition")
    with open(path, "w") as f:
        f.write("\n".join(header) + "\n")
        np.savetxt(f, data, fmt="%.4f", delimiter=delimiter)
